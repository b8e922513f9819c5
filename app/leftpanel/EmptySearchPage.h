#pragma once

#include <QString>
#include <QWidget>

#include "app/search/ISearchPage.h"

namespace quenda::app {

// The keyword of a search field's text: blanks and tabs (and the other non-breaking spaces) at
// both ends go; line breaks stay.
QString searchKeywordOf(const QString& text);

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
