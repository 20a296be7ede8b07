// The dipping system's settings that no keypad page sets (sealed parcels, temperature
// conversion, volume display, wetlegs, footvalves, minimum flow, R5 port), edited by their
// state-file names and written as the dipping data link writes them.
#pragma once

#include <QDialog>

#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;

namespace panel {

class PanelLink;

// One setting of the dialog: its state-file name, its caption and the values it may take
// (a list of characters, or empty for a field of `digits` digits).
struct DipSetting {
    const char* name;
    const char* caption;
    const char* choices;
    int digits;
};
const std::vector<DipSetting>& dip_settings();

class DipSettingsDialog : public QDialog {
public:
    DipSettingsDialog(PanelLink& link, QWidget* parent);
    // The values as edited, by name; empty text when a digit field is incomplete.
    std::vector<std::pair<std::string, std::string>> values() const;
    // Writes the values through the link; the answer shows on the dialog's status line.
    // False (and nothing written) when a field is incomplete.
    bool apply();
    QString status() const;

private:
    PanelLink& link_;
    std::vector<QComboBox*> combos_;   // per setting, nullptr for a digit field
    std::vector<QLineEdit*> fields_;   // per setting, nullptr for a choice
    QLabel* status_ = nullptr;
};

}  // namespace panel
