#pragma once

// The control ids of the program's dialog templates, the one place where the
// templates, the dialogs and the tests name a control.

// The two standard commands of every template.
namespace CommonControl {
constexpr int Ok = 1;
constexpr int Cancel = 2;
}  // namespace CommonControl

// Id of a control that the program never addresses.
constexpr int NoControlId = -1;

// Template 102: the terminal window.
namespace TerminalControl {
constexpr int Close = CommonControl::Cancel;
constexpr int HistoryPane = 1000;
constexpr int SendBuffer = 1001;
constexpr int IpAddress = 1002;
constexpr int RemotePort = 1003;
constexpr int LocalPort = 1004;
constexpr int Find = 1005;
constexpr int DisplayFormat = 1007;
constexpr int SendMode = 1008;
constexpr int Send = 1010;
constexpr int Transmitted = 1012;
constexpr int ClearHistory = 1013;
constexpr int Help = 1015;
constexpr int Logo = 1018;
// Ours, beside the template's controls: the status area, which says where
// the terminal listens, why a send failed, what the socket counted and what
// goes on.
constexpr int StatusLine = 1100;
}  // namespace TerminalControl

// Template 129: the Find dialog.
namespace FindControl {
constexpr int Ok = CommonControl::Ok;
constexpr int Cancel = CommonControl::Cancel;
constexpr int SearchAgain = 1008;
constexpr int DeviceTree = 1016;
// Ours, beside the template's controls: says where the dialog asked and what
// answered.
constexpr int StatusLine = 1100;
}  // namespace FindControl

// Template 100: the About box.
namespace AboutControl {
constexpr int Ok = CommonControl::Ok;
constexpr int Information = 1017;
}  // namespace AboutControl
