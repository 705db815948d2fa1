#pragma once

#include <QAccessibleWidget>

#include <utility>

class HistoryView;

// What assistive technology learns of the history view: read-only multi-line
// text, as a read-only plain text edit reports it, with its caret and its one
// selection. Offsets count characters of the whole text, each line break one.
class HistoryViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit HistoryViewAccessible(HistoryView* view);

    // The factory Qt asks for an interface to a HistoryView.
    static QAccessibleInterface* Create(const QString& className, QObject* object);

    QAccessible::State state() const override;
    QString text(QAccessible::Text type) const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    HistoryView* view() const;
    // The unit of text of a boundary type that holds offset, as offsets.
    std::pair<int, int> UnitAt(int offset, QAccessible::TextBoundaryType boundaryType) const;
    QString Unit(std::pair<int, int> unit, int* startOffset, int* endOffset) const;
};
