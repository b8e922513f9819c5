#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

namespace quenda {
class ZuBMBaseCharacter;
}

namespace quenda::app {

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

}  // namespace quenda::app
