#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

class QTableWidget;

namespace quenda::app {

class ZuBaseButton;

// The dialling-code field in front of the account field in international mode: "+<code>" and
// a thin separator; it reports the width it needs and its clicks.
class ZuCountryCodeTextView : public QWidget {
  public:
    explicit ZuCountryCodeTextView(QWidget* parent = nullptr);

    void setCountryCode(int64_t code);
    const QString& countryCodeStr() const { return countryCodeStr_; }
    // The width of the text in the field's font (size 17), truncated.
    static int calculateStringWidth(const QString& text);

    std::function<void(int)> needUpdateLayout;
    std::function<void()> mouseDownBlock;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    QString countryCodeStr_ = QStringLiteral("+1");
};

// One country of the picker: its name on the left, "+<code>" on the right, a hairline below.
class ZuCountryListRowView : public QWidget {
  public:
    ZuCountryListRowView(const QString& name, int64_t code, QWidget* parent = nullptr);
    const QString& name() const { return name_; }
    int64_t code() const { return code_; }
    std::function<void()> mouseDownBlock;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    QString name_;
    int64_t code_;
};

// The country picker that slides over the sign-in window: every country of the country list
// resource, in the file's order, and a return button. A row reports its code (no row is ever
// selected, so the same country can be chosen again); the return button reports 0.
class ZuCountryCodeSelectView : public QWidget {
  public:
    static constexpr int kRowHeight = 38;

    struct Country {
        QString name;
        int64_t code = 0;
    };

    explicit ZuCountryCodeSelectView(const QRect& frame, QWidget* parent = nullptr);

    // The country list (a JSON array of {"zh-Hans": name, "code": number or numeric text});
    // the application's own list unless a test or a deployment sets another.
    static QString countryListPath();
    static void setCountryListPath(const QString& path);
    // The list in the file's order; empty when the file is missing or is not such an array.
    static QList<Country> loadCountryList(const QString& path);

    const QList<Country>& countryList() const { return countryList_; }
    QTableWidget* tableView() const { return tableView_; }
    ZuCountryListRowView* rowView(int row) const;
    void onReturnBtnClick();

    std::function<void(int64_t)> onCountrySelected;
    ZuBaseButton* returnBtn = nullptr;

  private:
    QList<Country> countryList_;
    QTableWidget* tableView_ = nullptr;
};

}  // namespace quenda::app
