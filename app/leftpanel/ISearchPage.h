#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

namespace quenda {
class ZuBMBaseCharacter;
}

namespace quenda::app {

// The keyword of a search field's text: blanks and tabs (and the other non-breaking spaces) at
// both ends go; line breaks stay.
QString searchKeywordOf(const QString& text);

// The search page the search container shows over the lists while a keyword is typed.
class ISearchPage {
  public:
    virtual ~ISearchPage() = default;
    virtual QWidget* view() = 0;
    virtual void performSearch(const QString& keyword) = 0;
    virtual void selectPrev() = 0;
    virtual void selectNext() = 0;
    // Confirms the selected result, when there is one, through onChatConfirmedToStart.
    virtual void startSelectedChat() = 0;
    virtual void setIsVisibleView(bool visible) = 0;
    virtual bool isVisibleView() const = 0;
    virtual void reloadTable() = 0;
    // Set by the container: a result is to be opened (null: the page opens something itself).
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> onChatConfirmedToStart;
};

// A page with no results: what the container shows for a keyword until a search page with
// results is given to it.
class EmptySearchPage : public ISearchPage {
  public:
    EmptySearchPage();
    ~EmptySearchPage() override;
    QWidget* view() override { return view_; }
    void performSearch(const QString& keyword) override { keyword_ = keyword; }
    void selectPrev() override {}
    void selectNext() override {}
    void startSelectedChat() override {}
    void setIsVisibleView(bool visible) override { visible_ = visible; }
    bool isVisibleView() const override { return visible_; }
    void reloadTable() override {}
    const QString& keyword() const { return keyword_; }

  private:
    QWidget* view_;
    QString keyword_;
    bool visible_ = false;
};

}  // namespace quenda::app
