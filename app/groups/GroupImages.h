#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace quenda::app {

// The pictures of the groups' windows, drawn: the member panel's header buttons ("addMembers",
// "searchMembers"), the picker's selection marks ("DiscussGroupUnselectedContact",
// "DiscussGroupSelectedContact", "DiscussGroupDisableContact", "DiscussGroupDeleteContact") and
// its section arrows ("expended", "TopicCollapsed"), the member roles ("group_owner",
// "group_admin") and the create wizard's steps ("firstStep", "secondStep", "thirdStep", each also
// with "Disable"). An unknown name gives a null picture.
QPixmap groupImage(const QString& name, int size);
QIcon groupIcon(const QString& name, int size);

}  // namespace quenda::app
