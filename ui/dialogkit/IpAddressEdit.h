#pragma once

#include <QWidget>

#include <array>
#include <cstdint>

class QLineEdit;

// Four fields of 0 to 255 with dots between them. Typing a dot, or filling a
// field, moves to the next field; blank fields count as 0. One tab stop.
class IpAddressEdit : public QWidget {
    Q_OBJECT
public:
    explicit IpAddressEdit(QWidget* parent = nullptr);

    // First field in the most significant byte.
    std::uint32_t address() const;
    void setAddress(std::uint32_t address);
    bool isBlank() const;
    // Names the control and each field after it ("IP Address, octet 1"):
    // assistive technology meets the fields one at a time.
    void SetName(const QString& name);
    QLineEdit* field(int index) const { return fields_[static_cast<std::size_t>(index)]; }

signals:
    void addressChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int FieldIndex(const QObject* object) const;
    void MoveToField(int index, bool selectAll);
    // Tab and Shift+Tab leave the whole control, from whichever field.
    void LeaveControl(bool forward);

    std::array<QLineEdit*, 4> fields_{};
    // A full field just moved the focus on: a dot typed now is that same move.
    bool movedByFullField_ = false;
};
