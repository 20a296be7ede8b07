// The dipping settings dialog: a row per setting, read from and written through the link.
#include "dip_settings_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <memory>

#include "panel_link.h"

namespace panel {

namespace {

// Builds an edit form from a table of settings, fills it from the link and writes all the values
// back in one call. Each row becomes either a digit field or a choice list, and the two widget
// lists hold a null pointer for the kind a row does not use. The table's order ties everything
// together: the names asked for, the answers, the widgets and the values sent share one index.
// apply collects the values, refuses the whole set if one is blank, and otherwise hands it to the
// link, whose answer arrives later on the status line.
const std::vector<DipSetting> kSettings = {
    {"sealed_parcel_enbl", "Sealed parcels", "YN", 0},
    {"temp_conversion_enbl", "Temperature conversion", "YNP", 0},
    {"volume_display_enbl", "Volume display", "YN", 0},
    {"wetlegs_read_enbl", "Wetlegs read", "YN", 0},
    {"footvalves_read_enbl", "Footvalves read (with wetlegs)", "YN", 0},
    {"flowrate_min", "Minimum flow rate [L/min]", "", 4},
    {"R5_port", "R5 device on COM2", "01", 0},
};

}  // namespace

const std::vector<DipSetting>& dip_settings() { return kSettings; }

DipSettingsDialog::DipSettingsDialog(PanelLink& link, QWidget* parent) : QDialog(parent), link_(link) {
    setObjectName("dialogDipSettings");
    setWindowTitle("Dipping settings");
    auto* column = new QVBoxLayout(this);
    auto* intro = new QLabel(
        "Settings of the dipping system that no keypad page sets, by the names of the state file "
        "(and of the runner's param command). They are written as the PC data link writes them: in TANKSCOPE "
        "standby the unit then stops at \"REBOOTING...\" until it is power-cycled, and starts with them.",
        this);
    intro->setWordWrap(true);
    column->addWidget(intro);
    auto* form = new QFormLayout();
    column->addLayout(form);

    std::vector<std::string> names;
    for (const DipSetting& s : kSettings) names.emplace_back(s.name);
    const std::vector<std::string> now = link_.read_settings(names);
    for (std::size_t i = 0; i < kSettings.size(); ++i) {
        const DipSetting& s = kSettings[i];
        // Answers are matched to names by position. A missing answer leaves the value empty, and
        // the conversion stops at the first zero byte.
        const QString value = i < now.size() ? QString::fromLatin1(now[i].c_str()) : QString();
        const QString caption = QString("%1 (%2)").arg(s.caption, s.name);
        if (s.digits > 0) {
            auto* field = new QLineEdit(value.left(s.digits), this);
            field->setObjectName(QString("lineEdit_%1").arg(s.name));
            // The pattern accepts zero up to the full number of digits so that the field can be
            // cleared and retyped. Whether it is complete is checked in values.
            field->setValidator(new QRegularExpressionValidator(
                QRegularExpression(QString("[0-9]{0,%1}").arg(s.digits)), field));
            field->setToolTip(QString("%1 digits").arg(s.digits));
            form->addRow(caption, field);
            fields_.push_back(field);
            combos_.push_back(nullptr);
        } else {
            auto* combo = new QComboBox(this);
            combo->setObjectName(QString("comboBox_%1").arg(s.name));
            // Each character of the string becomes one entry: "YNP" gives Y, N and P.
            for (const char* c = s.choices; *c; ++c) combo->addItem(QString(QChar(*c)));
            const int at = combo->findText(value.left(1));
            // A value the start-up checks would not keep shows as unset.
            combo->setCurrentIndex(at);
            form->addRow(caption, combo);
            combos_.push_back(combo);
            fields_.push_back(nullptr);
        }
    }
    status_ = new QLabel(this);
    status_->setObjectName("labelDipSettingsStatus");
    status_->setWordWrap(true);
    column->addWidget(status_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Apply | QDialogButtonBox::Close, this);
    buttons->setObjectName("buttonBoxDipSettings");
    column->addWidget(buttons);
    // Apply leaves the dialog open so that the answer can be read on the status line.
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, [this] { apply(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

std::vector<std::pair<std::string, std::string>> DipSettingsDialog::values() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < kSettings.size(); ++i) {
        std::string v;
        if (combos_[i] != nullptr) {
            v = combos_[i]->currentText().toStdString();
        } else {
            v = fields_[i]->text().toStdString();
            // With four digits required, "12" comes back empty while "0012" passes. An unset
            // choice has empty text too, so blank means unusable for both kinds.
            if (static_cast<int>(v.size()) != kSettings[i].digits) v.clear();
        }
        out.emplace_back(kSettings[i].name, v);
    }
    return out;
}

bool DipSettingsDialog::apply() {
    std::vector<std::pair<std::string, std::string>> v = values();
    for (std::size_t i = 0; i < v.size(); ++i) {
        // The first blank value stops everything before the link is called, so a partial set is
        // not sent.
        if (v[i].second.empty()) {
            status_->setText(QString("%1: give a value (%2).")
                                 .arg(kSettings[i].caption)
                                 .arg(kSettings[i].digits > 0 ? QString("%1 digits").arg(kSettings[i].digits)
                                                              : QString("one of %1").arg(kSettings[i].choices)));
            return false;
        }
    }
    // Set before the call, because an answer given at once would otherwise be overwritten by this
    // text.
    status_->setText("Writing...");
    // The answer may come from the simulation's thread: it reaches the label on this one.
    QPointer<QLabel> label = status_;
    // The callback holds the label through a QPointer and not the dialog, which may be closed
    // before the answer comes. The pointer is tested inside the queued part, on the thread that
    // destroys the label, so it cannot vanish between the test and its use. An empty error means
    // success.
    link_.apply_settings(v, [label](std::string error) {
        QMetaObject::invokeMethod(qApp, [label, error] {
            if (label.isNull()) return;
            label->setText(error.empty() ? QString("Written. In TANKSCOPE standby the unit stops at \"REBOOTING...\": "
                                                   "power-cycle it to start with them.")
                                         : QString("Not written: %1").arg(QString::fromStdString(error)));
        });
    });
    // True says only that the values were handed to the link; a failed write shows on the status
    // line.
    return true;
}

QString DipSettingsDialog::status() const { return status_->text(); }

}  // namespace panel
