// The front-panel window (MyForm): a thin Qt view over the panel model. It draws the
// model's state, the display mirror and the printer text, and posts clicks, SHIFT, slider
// moves and pump requests to the model's mailbox; it never touches the firmware.
#pragma once

#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "panel_link.h"
#include "panel_model.h"

class QCheckBox;
class QDoubleSpinBox;
class QFileDialog;
class QGroupBox;
class QLineEdit;
class QMenu;
class QProgressBar;
class QSlider;
class QTextEdit;
class QTimer;
class QUrl;

namespace panel {

class ConsoleWidget;
class TimeStrip;
class ComboBar;
class SensorStrip;

// One of the instrument's keys: a toggle button whose checked look is set from the model's
// state, so that a click only posts to the mailbox (and SHIFT decides how long it stays).
class KeyButton : public QPushButton {
public:
    KeyButton(Key key, const QString& text, QWidget* parent);
    Key key() const { return key_; }

protected:
    void nextCheckState() override {}

private:
    Key key_;
};

// The round CAL key with its released and pressed pictures.
class CalButton : public KeyButton {
public:
    explicit CalButton(QWidget* parent);
    bool image_pressed() const { return image_pressed_; }
    void set_image_pressed(bool pressed);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPixmap released_;
    QPixmap pressed_;
    bool image_pressed_ = false;
};

// An underlined link text that opens one of the project's documents.
class LinkLabel : public QLabel {
public:
    LinkLabel(const QString& text, QString document, QWidget* parent);
    const QString& document() const { return document_; }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QString document_;
};

// Opens a document of the project (README.md, docs/*.md, a section after '#') as a local
// file in the desktop's viewer, or in a window of its own when the desktop has none; says
// so in a message box when it cannot be found.
void open_document(QWidget* parent, const QString& relative_path);
// How the desktop is asked to open a URL (QDesktopServices::openUrl unless a test says).
void set_document_opener(std::function<bool(const QUrl&)> opener);
// Where a document of the project lies: beside the program, in the folders above it, or in
// the source tree it was built from. Empty when it is nowhere.
QString find_document(const QString& relative_path);

// The panel key that a key of the PC keyboard stands for, if any.
std::optional<Key> key_for_pc_key(int qt_key);

class MyForm : public QWidget {
public:
    explicit MyForm(panel::PanelLink& link, QWidget* parent = nullptr);
    ~MyForm() override;

    // The view follows the model's state: keys, CAL picture, SHIFT hint, backlight,
    // sliders, bars and their blink colour, lamps, pump buttons; new printer text; the
    // File menu's results. Runs every 40 ms.
    void refresh();
    // Timer 2, every 100 ms: the five display lines and the flashing cursor.
    void draw_display();

    // The File menu's actions without their dialogs.
    void save_to(const QString& path);
    void load_from(const QString& path);
    // File > Record...: the unit power-cycles and the run is recorded as a runner script at
    // path until Stop recording (the same item); true while recording.
    void record_to(const QString& path);
    void stop_recording();
    bool recording() const { return recording_; }
    // The dialog of "&Save" or "&Load": the filters, the suggested name, the program's folder.
    std::unique_ptr<QFileDialog> make_state_dialog(bool save);
    QMenu* cal_menu() const { return cal_menu_; }

    // The command console under the panel: the window grows to show it.
    void show_console(bool on);

    bool shift_held() const { return shift_; }
    // Keys clicked while SHIFT is held, waiting to go down together (bit per key).
    std::uint32_t armed_keys() const { return armed_; }
    ComboBar* combo_bar() const { return combos_; }
    // The printer pane's text written to a file; false when it could not be.
    bool save_printer_to(const QString& path);
    // A widget that takes typed text: it gets its own keys, not the instrument.
    static bool takes_text(const QObject* o);

    // The question before loading a file that does not look like a state file: true loads
    // it all the same. Tests answer it here.
    using LoadPrompt = std::function<bool(const QString& doubt)>;
    void set_load_prompt(LoadPrompt ask) { load_prompt_ = std::move(ask); }
    bool closed() const { return closed_; }

    // The question when the window closes with unsaved changes in the battery-backed
    // memory: Save (to the run's state file), Discard or Cancel. Tests answer it here.
    using ClosePrompt = std::function<QMessageBox::StandardButton()>;
    void set_close_prompt(ClosePrompt ask) { close_prompt_ = std::move(ask); }
    // The run ends the window (a script's end, a screenshot): no question then.
    void set_prompt_on_close(bool ask) { prompt_on_close_ = ask; }
    // Load refused before its dialog: the text that says how to reach "SETUP?".
    static const char* const kLoadHintText;

    static constexpr int kRefreshMs = 100;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    struct FileResult {
        bool save;
        panel::MenuFileResult result;
    };
    // Results of save and load arrive from the simulation's thread.
    struct ResultQueue {
        std::mutex mutex;
        std::deque<FileResult> items;
        // Record/Stop answers: started or stopped, and "" or why it failed.
        std::deque<std::pair<bool, std::string>> recordings;
    };

    void build_display_group();
    void build_level_group();
    // One slider and rate bar per compartment in use: the two-tank layout with its scale,
    // or narrower sliders side by side for more.
    void layout_tanks(int compartments);
    // Right-click on a tank: its sensors' fault settings and the footvalves.
    void sensor_menu(int tank, const QPoint& at);
    void build_pump_group();
    void build_relay_group();
    void build_printer_group();
    void build_links();
    void build_unit_strip();
    void post_temperature();
    bool ask_before_closing();
    void post_click(Key k);
    // Keys that go down at one instant (a combination).
    void post_together(std::uint32_t keys);
    // The armed keys go down together now.
    void release_armed();
    void show_armed();
    void power_cycle();
    void build_combo_bar();
    void build_sensor_column();
    void choose_and_save_printer();
    bool confirm_load(const QString& path);
    void set_shift(bool held);
    void append_printer_text(const std::string& bytes);
    void show_file_results();
    void choose_and_save();
    void choose_and_load();
    void choose_and_record();
    void recording_done(bool started, const std::string& error);

    panel::PanelLink& link_;
    std::unique_ptr<DisplayDrawer> drawer_;
    std::shared_ptr<ResultQueue> results_ = std::make_shared<ResultQueue>();

    std::array<QLineEdit*, 5> lines_{};
    std::array<KeyButton*, kKeyCount> keys_{};
    CalButton* cal_ = nullptr;
    QMenu* cal_menu_ = nullptr;
    QAction* record_action_ = nullptr;
    bool recording_ = false;
    QLabel* shift_hint_ = nullptr;
    std::array<QSlider*, kCompartmentMax> tanks_{};
    std::array<QProgressBar*, kCompartmentMax> rate_bars_{};
    std::array<QLabel*, kCompartmentMax> tank_names_{};
    std::vector<QLabel*> level_marks_;
    QSlider* pump_select_ = nullptr;
    QLabel* select_first_ = nullptr;
    QLabel* select_last_ = nullptr;
    int compartments_shown_ = -1;
    QPushButton* pump_start_ = nullptr;
    QPushButton* pump_stop_ = nullptr;
    std::array<QProgressBar*, 4> lamps_{};
    std::array<QLabel*, kCompartmentMax> level_values_{};
    QPushButton* power_ = nullptr;
    QDoubleSpinBox* temperature_ = nullptr;
    QCheckBox* probe_failed_ = nullptr;
    QLabel* beeper_ = nullptr;
    QLabel* ports_ = nullptr;
    ClosePrompt close_prompt_;
    bool prompt_on_close_ = true;
    int beeper_shown_ = -1;
    QTextEdit* printer_ = nullptr;
    TimeStrip* time_strip_ = nullptr;
    ConsoleWidget* console_ = nullptr;
    ComboBar* combos_ = nullptr;
    SensorStrip* sensors_ = nullptr;
    LoadPrompt load_prompt_;
    std::uint32_t armed_ = 0;
    QTimer* refresh_timer_ = nullptr;
    QPixmap background_;

    bool shown_once_ = false;
    bool closed_ = false;
    bool shift_ = false;
    bool showing_message_ = false;
    bool results_scheduled_ = false;
    int backlight_ = -1;
    int bars_cyan_ = -1;
    // Refreshes to wait after a slider move before the slider follows the model again.
    std::array<int, kCompartmentMax> level_settle_{};
    int select_settle_ = 0;
};

}  // namespace panel
