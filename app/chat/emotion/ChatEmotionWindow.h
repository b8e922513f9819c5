#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

class QPoint;

namespace quenda {
class IZuBMEmoticons;
}

namespace quenda::app {

class WebViewEx;

// What the picker tells the compose area that opened it last.
class ChatEmotionDelegate {
  public:
    virtual ~ChatEmotionDelegate() = default;
    // A built-in emoticon was chosen (its key: a name or an MD5).
    virtual void emotionSelected(const QString& key) = 0;
    // A custom emoticon or the add entry was chosen.
    virtual void emotionSelectedCustomPath(const QString& key) = 0;
    // Delete was chosen on an emoticon; the address of the picture the page shows (a "data:"
    // address of its bytes, a "file:" or a resource address).
    virtual void emotionDelete(const QString& source) = 0;
};

// The panel's background: a grey gradient (243/255 from alpha 1.0 at the bottom to 0.9 at the
// top) in corners of radius 2, outlined in grey 170/255.
class ChatEmotionContentView : public QWidget {
  public:
    explicit ChatEmotionContentView(QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// The picker page "emotion.html" in its web view, on a white ground with corners of radius 3.
// The page is loaded once; native code fills it with the four sets when it has loaded and calls
// its functions with JSON values. The page answers through its object "native" (two methods,
// raised as the events "selectEmotion" and "selectEmotionCustom").
class ChatEmotionView : public QWidget {
  public:
    explicit ChatEmotionView(QWidget* parent);

    WebViewEx* webview() const { return webview_; }
    // Held weakly: a compose area that is gone reads as none.
    void setDelegate(std::weak_ptr<ChatEmotionDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<ChatEmotionDelegate> delegate() const { return delegate_.lock(); }
    bool isLoaded() const { return loaded_; }

    // Empties the custom section, reloads the custom list and sends it again.
    void refreshCustomEmotion();
    // Whether the chat may use custom emoticons (kept for a page that has not loaded yet).
    void setSupportCustom(bool supported);
    // The panel was shown again.
    void onReload();
    // One custom emoticon added (an entry of the custom list) or removed (its MD5).
    void addCustomEmotion(const nlohmann::json& entry);
    void removeEmotion(const std::string& md5);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void onLoaded(bool ok);
    void sendSet(int set);
    // A fixed script text of the page (no value from outside in it).
    void runFixed(const char* script);
    QString resources() const;

    WebViewEx* webview_ = nullptr;
    std::weak_ptr<ChatEmotionDelegate> delegate_;
    bool loaded_ = false;
    bool supportCustom_ = true;
};

// The panel's window: frameless, translucent, a tool window that closes when it stops being
// the active window. Its content view sits 20 px inside, with the arrow under its lower edge.
class ChatEmotionWindow : public QWidget {
  public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 270;
    static constexpr int kInset = 20;

    ChatEmotionWindow();
    ChatEmotionContentView* contentView() const { return content_; }
    ChatEmotionView* emotionView() const { return view_; }
    QWidget* arrowView() const { return arrow_; }
    // Closes the window when it is shown.
    void closeWindow();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    ChatEmotionContentView* content_ = nullptr;
    ChatEmotionView* view_ = nullptr;
    QWidget* arrow_ = nullptr;
};

// The one shared picker of all compose areas, made on first use and kept until the
// application ends.
class ChatEmotionWindowController {
  public:
    static ChatEmotionWindowController& shareInstance();
    // True while the picker has not been made.
    static bool isEmpty();

    ChatEmotionWindow* window() const { return window_; }
    ChatEmotionView* chatEmotionView() const;
    ChatEmotionContentView* chatEmotionContentView() const;
    // Puts the panel's top-left corner 200 px left of and 250 px above the point (screen).
    void placeAtMouse(const QPoint& mouse);
    void closeWindow();
    // What the main chat window does when it closes the picker: nothing while it was never
    // made, else the delegate is cleared and the window closed.
    static void closeFromMainWindow();

    // Drops the picker (the end of a test, the application's end).
    static void destroy();

  private:
    ChatEmotionWindowController();
    QPointer<ChatEmotionWindow> window_;
};

}  // namespace quenda::app
