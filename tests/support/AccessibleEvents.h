// Accessibility as a test sees it: the events raised for grid cells, and a search of the
// accessible tree by role and name.
#pragma once

#include "Accessible.h"

#include <QAccessible>
#include <string>
#include <vector>

// While it lives, the component layer's accessibility events come here instead of going to Qt
// (which drops them offscreen), as assistive technology would receive them, and each one for a
// grid cell is appended to the log as "<what> col,row": selected, unselected, focus, name. The
// column and row are the grid's: row 0 holds the column headers, the table's row r is row r + 1.
class AccessibleEventLog {
  public:
    explicit AccessibleEventLog(std::vector<std::string> &log)
    {
        setAccessibleEventSink([&log](QAccessibleEvent *event) { record(log, event); });
    }
    ~AccessibleEventLog() { setAccessibleEventSink(nullptr); }
    AccessibleEventLog(const AccessibleEventLog &) = delete;
    AccessibleEventLog &operator=(const AccessibleEventLog &) = delete;

  private:
    static void record(std::vector<std::string> &log, QAccessibleEvent *event)
    {
        QAccessibleInterface *iface = event->accessibleInterface();
        if (!iface)
            return;
        int col = 0, row = 0;
        if (QAccessibleTableCellInterface *cell = iface->tableCellInterface()) {
            col = cell->columnIndex();
            row = cell->rowIndex() + 1;
        } else if (iface->role() == QAccessible::ColumnHeader && iface->parent()) {
            col = iface->parent()->indexOfChild(iface);
        } else {
            return;
        }
        std::string what;
        switch (event->type()) {
        case QAccessible::SelectionAdd:
            what = "selected";
            break;
        case QAccessible::SelectionRemove:
            what = "unselected";
            break;
        case QAccessible::Focus:
            what = "focus";
            break;
        case QAccessible::NameChanged:
            what = "name";
            break;
        default:
            what = qAccessibleEventString(event->type());
            break;
        }
        log.push_back(what + " " + std::to_string(col) + "," + std::to_string(row));
    }
};

// The first interface below root (depth first, root included) with role and, unless empty, name.
inline QAccessibleInterface *findAccessible(QAccessibleInterface *root, QAccessible::Role role,
                                            const QString &name = QString())
{
    if (!root)
        return nullptr;
    if (root->role() == role && (name.isEmpty() || root->text(QAccessible::Name) == name))
        return root;
    for (int i = 0; i < root->childCount(); ++i)
        if (QAccessibleInterface *found = findAccessible(root->child(i), role, name))
            return found;
    return nullptr;
}
