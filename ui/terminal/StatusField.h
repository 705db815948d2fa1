#pragma once

#include <QLabel>
#include <QStringList>

// One fact of the terminal's status area. It has its text in several forms,
// the whole text first and shorter ones after it, and shows the first form
// that fits its width, else the last one cut short with an ellipsis. Its
// tooltip and its accessible name always hold the whole text.
class StatusField : public QLabel {
    Q_OBJECT
public:
    explicit StatusField(QWidget* parent = nullptr);

    // Nothing in forms empties the field. The tooltip is the first form
    // unless given.
    void SetForms(const QStringList& forms, const QString& toolTip = QString());

    const QStringList& forms() const { return forms_; }
    bool isEmpty() const { return forms_.isEmpty(); }
    // The width the field needs to show a form whole; 0 for no form.
    int FormWidth(qsizetype index) const;
    int WholeWidth() const { return FormWidth(0); }
    int ShortestWidth() const { return FormWidth(forms_.size() - 1); }
    // Whether the text shown is a form cut short.
    bool isElided() const { return elided_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Fit();

    QStringList forms_;
    bool elided_ = false;
};
