// The front-panel window: layout, drawing from the panel model, input to its mailbox, the
// File menu and the documentation links.
#include "my_form.h"

#include <algorithm>

#include <QApplication>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QTextDocument>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cmath>
#include <future>

#include "artwork.h"
#include "combo_bar.h"
#include "console_widget.h"
#include "dip_settings_dialog.h"
#include "sensor_strip.h"
#include "speed_control.h"
#include "state_file.h"

#ifndef ZRK_SOURCE_DIR
#define ZRK_SOURCE_DIR ""
#endif
#ifndef ZRK_VERSION
// The window title shows this value. The fallback takes effect only when the build does not define
// the macro itself.
#define ZRK_VERSION "0.6"
#endif

namespace panel {

namespace {

constexpr int kWindowHeight = 572;
// The column of the dipping system's hardware and the serial ports, right of the pump.
constexpr int kSideX = 558;
constexpr int kSideW = 150;
constexpr int kPrinterX = 722;
// The printer pane shows a whole line of the widest paper the tickets are laid out for.
constexpr int kPrinterColumns = 48;
// The row of key combinations under the groups, then the strip of the unit's supply, its
// product probe and beeper, then the links.
constexpr int kComboY = 490;
constexpr int kStripY = 522;
constexpr int kLinksY = 550;

// Key buttons in the display group: x of each key, all at y 224, 56 x 41.
constexpr int kKeyX[5] = {14, 74, 135, 196, 256};
constexpr int kKeyY = 224;
constexpr int kKeyW = 56;
constexpr int kKeyH = 41;
// Used both for the two CAL pixmaps and for the button's geometry, so the drawn image fills the
// widget exactly. Change it here rather than in one of those places.
constexpr int kCalSize = 50;

const QColor kLit(0xF0, 0xF0, 0xF0);      // the normal control colour
const QColor kUnlit(0xA0, 0xA0, 0xA0);    // the dark control colour
const char* const kDeepSkyBlue = "#00BFFF";
const char* const kCyan = "#00FFFF";

struct KeyInfo {
    Key key;
    const char* object_name;
    const char* text;
    const char* pc_keys;
};

// The position in this table is also the index into keys_. build_display_group creates the first
// five as plain key buttons and takes the sixth, CAL, by its fixed index 5. refresh then pairs
// keys_[i] with key_checked[i], so the row order has to stay in step with the values of Key.
const KeyInfo kKeys[kKeyCount] = {
    {Key::Home, "buttonHome", "HOME", "Home or H"},
    {Key::Right, "buttonRight", "RIGHT", "Right arrow"},
    {Key::Up, "buttonUp", "UP", "Up arrow"},
    {Key::Ok, "buttonOk", "OK", "Return or Enter"},
    {Key::Reset, "buttonReset", "RESET", "R or Backspace"},
    {Key::Cal, "buttonCal", "CAL", "C"},
};

struct LampInfo {
    const char* object_name;
    const char* text;
};

// The order matters: the position here becomes the index in lamps_, and refresh lights lamps_[i]
// from st.lamps[i].
const LampInfo kLamps[4] = {
    {"lampRelay1", "Relay 1"},
    {"lampRelay2", "Relay 2"},
    {"lampPulseOut", "Pulse Out"},
    {"lampRemReset", "Rem. Reset"},
};

// document is a path relative to one of the roots that find_document searches, and x is the
// label's left edge in window coordinates.
struct LinkInfo {
    const char* object_name;
    const char* text;
    const char* document;
    int x;
};

// The links open the project's own documents (a section after '#'), never a web site.
const LinkInfo kLinks[3] = {
    {"linkHome", "Simulator home page", "README.md", 23},
    {"linkWindowGuide", "The front panel", "docs/window.md", 190},
    {"linkByHand", "Doing it by hand", "README.md#doing-it-by-hand", 310},
};

const char* const kStateFilter = "zrk files (*.bin)";
const char* const kAllFilter = "All files (*)";

// "Courier New" where the system has it, else the nearest fixed-pitch family.
QFont panel_font(int points, bool bold) {
    // The families are tried in order, and the style hint with the fixed-pitch flag steers the
    // choice when none of them is installed. The display boxes and the printer pane line up in
    // columns, so a proportional font would break their layout.
    QFont f;
    f.setFamilies({"Courier New", "Liberation Mono", "DejaVu Sans Mono", "Noto Sans Mono", "monospace"});
    f.setStyleHint(QFont::Monospace, QFont::PreferMatch);
    f.setFixedPitch(true);
    f.setPointSize(points);
    f.setBold(bold);
    return f;
}

QString key_tooltip(const KeyInfo& k) {
    return QString("%1 key. PC keyboard: %2.\nWith SHIFT held, keys clicked go down together at the second click "
                   "(or when SHIFT is let go) and stay down while SHIFT is held; click one again to let it go.")
        .arg(k.text, k.pc_keys);
}

// The argument replaces %1 in the chunk rule, so it must be a colour that a style sheet accepts.
// The same style serves the pump-rate bars and the relay lamps.
QString bar_style(const char* chunk) {
    return QString("QProgressBar { background: black; border: 1px solid #303030; border-radius: 0px; }"
                   "QProgressBar::chunk { background: %1; }")
        .arg(chunk);
}

const char* const kStyleSheet =
    "QGroupBox { color: #e8eef6; font-weight: bold; border: 1px solid rgba(200, 215, 235, 120);"
    "  border-radius: 5px; margin-top: 0px; background: rgba(16, 24, 36, 150); }"
    "QGroupBox::title { subcontrol-origin: padding; subcontrol-position: top left; left: 8px; top: 2px; }"
    "QGroupBox QLabel, QGroupBox QCheckBox { color: #e8eef6; font-weight: normal; }"
    "QGroupBox#groupDisplay { color: #202428; border: 1px solid #6a7078;"
    "  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #d8dade, stop:1 #b4b8be); }"
    "QGroupBox#groupDisplay QLabel { color: #202428; }"
    "QSlider#trackBar1, QSlider#trackBar2, QSlider#trackBar3, QSlider#trackBar4, QSlider#trackBar5, QSlider#trackBar6 { background: #87CEFA; border-radius: 3px; }"
    "QLabel#linkHome, QLabel#linkWindowGuide, QLabel#linkByHand { color: #4682B4; }"
    // A key held down looks pressed.
    "QGroupBox#groupDisplay QPushButton:checked { background: #8a9099; border: 2px inset #50555c;"
    "  color: #ffffff; }"
    // A key clicked with SHIFT held, waiting for the next one to go down with it.
    "QGroupBox#groupDisplay QPushButton[armed=\"true\"] { border: 2px solid #ff9800; }"
    "QLabel#labelUnit, QCheckBox#checkBoxProbeFailed { color: #e8eef6; }"
    "QLabel#labelBeeper { color: #202428; background: #5a5f66; border-radius: 3px; padding: 1px 6px; }"
    "QLabel#labelBeeper[sounding=\"true\"] { background: #ffb000; }";

}  // namespace

// ---- small widgets ----

KeyButton::KeyButton(Key key, const QString& text, QWidget* parent) : QPushButton(text, parent), key_(key) {
    // A checkable button flips its own check mark when clicked, but that is temporary: refresh
    // sets it again from the model's key_checked. With no focus policy, a click on a key does not
    // take the keyboard focus, so Space or Return cannot trigger the button a second time.
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
}

CalButton::CalButton(QWidget* parent)
    : KeyButton(Key::Cal, "CAL", parent),
      released_(art::round_button(kCalSize, false)),
      pressed_(art::round_button(kCalSize, true)) {}

void CalButton::set_image_pressed(bool pressed) {
    // refresh calls this at each tick, so leaving early when nothing changed avoids a needless
    // repaint.
    if (pressed == image_pressed_) return;
    image_pressed_ = pressed;
    update();
}

void CalButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPixmap& pm = image_pressed_ ? pressed_ : released_;
    QRect r = pm.rect();
    r.moveCenter(rect().center());
    p.drawPixmap(r, pm);
    if (property("armed").toBool()) {
        p.setPen(QPen(QColor(0xff, 0x98, 0x00), 2));
        p.drawEllipse(r.adjusted(1, 1, -1, -1));
    }
    QFont f = font();
    f.setBold(true);
    f.setPointSize(9);
    p.setFont(f);
    p.setPen(QColor(40, 44, 50));
    p.drawText(r.translated(image_pressed_ ? 1 : 0, image_pressed_ ? 1 : 0), Qt::AlignCenter, text());
}

LinkLabel::LinkLabel(const QString& text, QString document, QWidget* parent)
    : QLabel(text, parent), document_(std::move(document)) {
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QString("Opens %1").arg(document_));
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* e) {
    // The link opens on release and only if the pointer is still over the label, so a press can be
    // abandoned by dragging away before letting go.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) open_document(window(), document_);
    QLabel::mouseReleaseEvent(e);
}

QString find_document(const QString& relative_path) {
    QStringList roots;
    QDir dir(QCoreApplication::applicationDirPath());
    // Collects the program's folder and up to three parents, which lets a program started from a
    // nested build folder still find the project's documents. For /p/build/bin the roots are
    // /p/build/bin, /p/build, /p and /. cdUp fails at the top of the file system and ends the loop
    // early.
    for (int up = 0; up < 4; ++up) {
        roots << dir.absolutePath();
        if (!dir.cdUp()) break;
    }
    // The source folder goes last, so a document found near the program wins over the one in the
    // source tree. The test reads the first character, so an empty definition adds no root.
    if (*ZRK_SOURCE_DIR) roots << QString::fromUtf8(ZRK_SOURCE_DIR);
    for (const QString& root : roots) {
        QFileInfo fi(QDir(root).filePath(relative_path));
        if (fi.isFile()) return fi.absoluteFilePath();
    }
    // An empty string means not found, and open_document relies on this to tell a missing document
    // from one that the desktop could not open.
    return {};
}

namespace {

// The document in a window of its own, at the section whose heading the anchor names
// ("doing-it-by-hand" for "## Doing it by hand"): for a desktop without a viewer.
void show_document(QWidget* parent, const QString& path, const QString& anchor) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QMessageBox::information(parent, "Documentation", QString("Cannot read %1.").arg(path));
        return;
    }
    auto* dlg = new QDialog(parent);
    dlg->setObjectName("dialogDocument");
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle(QFileInfo(path).fileName());
    dlg->resize(760, 620);
    auto* column = new QVBoxLayout(dlg);
    auto* where = new QLabel(path, dlg);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(where);
    auto* view = new QTextBrowser(dlg);
    view->setObjectName("textBrowserDocument");
    view->setMarkdown(QString::fromUtf8(file.readAll()));
    column->addWidget(view);
    if (!anchor.isEmpty()) {
        QString heading = anchor;
        heading.replace('-', ' ');
        QTextCursor at = view->document()->find(heading, 0);
        if (!at.isNull()) {
            view->setTextCursor(at);
            view->ensureCursorVisible();
        }
    }
    dlg->show();
}

}  // namespace

namespace {
bool desktop_open(const QUrl& url) { return QDesktopServices::openUrl(url); }
std::function<bool(const QUrl&)>& document_opener() {
    static std::function<bool(const QUrl&)> opener = desktop_open;
    return opener;
}
}  // namespace

void set_document_opener(std::function<bool(const QUrl&)> opener) {
    document_opener() = opener ? std::move(opener) : desktop_open;
}

void open_document(QWidget* parent, const QString& relative_path) {
    const QString file_part = relative_path.section('#', 0, 0);
    const QString anchor = relative_path.section('#', 1);
    QString path = find_document(file_part);
    if (path.isEmpty()) {
        QMessageBox::information(parent, "Documentation", QString("Cannot find the document %1.").arg(file_part));
        return;
    }
    QUrl url = QUrl::fromLocalFile(path);
    if (!anchor.isEmpty()) url.setFragment(anchor);
    if (!document_opener()(url)) show_document(parent, path, anchor);
}

// Several PC keys may give the same panel key. An empty result tells eventFilter that the key
// means nothing to the panel, and the event then goes on to the widget as usual.
std::optional<Key> key_for_pc_key(int qt_key) {
    switch (qt_key) {
        case Qt::Key_Home:
        case Qt::Key_H:
            return Key::Home;
        case Qt::Key_Right:
            return Key::Right;
        case Qt::Key_Up:
            return Key::Up;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return Key::Ok;
        case Qt::Key_R:
        case Qt::Key_Backspace:
            return Key::Reset;
        case Qt::Key_C:
            return Key::Cal;
        default:
            return std::nullopt;
    }
}

// ---- the window ----

MyForm::MyForm(panel::PanelLink& link, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      link_(link),
      drawer_(std::make_unique<DisplayDrawer>(link.model().display())) {
    setObjectName("MyForm");
    setWindowTitle(QString("VORLAN ZRK101 Simulator %1").arg(ZRK_VERSION));
    setWindowIcon(art::app_icon());
    setStyleSheet(kStyleSheet);

    build_display_group();
    build_level_group();
    build_pump_group();
    build_relay_group();
    build_printer_group();  // sets the window's width
    build_sensor_column();
    build_combo_bar();
    build_links();
    build_unit_strip();
    background_ = art::background(size());
    // The simulated clock, the speed and the console button, at the right of the links row.
    time_strip_ = new TimeStrip(link_, this);
    time_strip_->setGeometry(width() - 406 - 21, kLinksY - 6, 406, 24);
    console_ = new ConsoleWidget(link_, this);
    console_->setGeometry(23, kWindowHeight, width() - 44, ConsoleWidget::kHeight);
    console_->hide();
    connect(time_strip_->console_button(), &QPushButton::toggled, this, [this](bool on) { show_console(on); });

    // One timer at the panel's own tick: the model changes only at its ticks, and the
    // display's lines and cursor blink are drawn on the same beat.
    refresh_timer_ = new QTimer(this);
    refresh_timer_->setInterval(kRefreshMs);
    connect(refresh_timer_, &QTimer::timeout, this, [this] {
        refresh();
        draw_display();
    });

    qApp->installEventFilter(this);
    setFocusPolicy(Qt::StrongFocus);
}

MyForm::~MyForm() {
    // The filter comes off before the members it reads are destroyed.
    qApp->removeEventFilter(this);
    // closed_ ensures that quit is sent once: closeEvent sets it on a normal close, and this
    // branch covers a window destroyed without having been closed.
    if (!closed_) {
        closed_ = true;
        link_.quit();
    }
}

void MyForm::build_display_group() {
    auto* g = new QGroupBox("ZRK101", this);
    g->setObjectName("groupDisplay");
    g->setGeometry(23, 73, 325, 340);
    for (int n = 0; n < 5; ++n) {
        auto* box = new QLineEdit(g);
        box->setObjectName(QString("textBoxLine%1").arg(n + 1));
        box->setReadOnly(true);
        box->setFocusPolicy(Qt::NoFocus);
        box->setContextMenuPolicy(Qt::NoContextMenu);
        box->setTextMargins(0, 0, 0, 0);
        if (n == 0) {
            box->setGeometry(14, 24, 300, 47);
            box->setFont(panel_font(26, true));
            box->setText("12345678901234");
        } else {
            static const int kY[4] = {63, 89, 115, 141};
            box->setGeometry(14, kY[n - 1], 300, 30);
            box->setFont(panel_font(15, false));
            box->setText("123456789012345678901234");
        }
        QPalette pal = box->palette();
        pal.setColor(QPalette::Base, kLit);
        pal.setColor(QPalette::Text, Qt::black);
        box->setPalette(pal);
        lines_[static_cast<std::size_t>(n)] = box;
    }
    auto* strip = new QLabel(g);
    strip->setObjectName("pictureKeyLegend");
    strip->setGeometry(20, 174, 285, 46);
    int centres[5];
    for (int i = 0; i < 5; ++i) centres[i] = kKeyX[i] + kKeyW / 2 - 20;
    strip->setPixmap(art::key_legend_strip(strip->size(), centres));

    for (int i = 0; i < 5; ++i) {
        const KeyInfo& k = kKeys[i];
        auto* b = new KeyButton(k.key, k.text, g);
        b->setObjectName(k.object_name);
        b->setGeometry(kKeyX[i], kKeyY, kKeyW, kKeyH);
        b->setToolTip(key_tooltip(k));
        connect(b, &QPushButton::clicked, this, [this, key = k.key] { post_click(key); });
        keys_[static_cast<std::size_t>(i)] = b;
    }
    cal_ = new CalButton(g);
    cal_->setObjectName(kKeys[5].object_name);
    cal_->setGeometry(14, 271, kCalSize, kCalSize);
    cal_->setToolTip(key_tooltip(kKeys[5]) + "\nRight-click for the File menu (save and load the state file).");
    connect(cal_, &QPushButton::clicked, this, [this] { post_click(Key::Cal); });
    keys_[static_cast<std::size_t>(Key::Cal)] = cal_;

    cal_menu_ = new QMenu(this);
    cal_menu_->setObjectName("contextMenuCal");
    QMenu* file = cal_menu_->addMenu("&File");
    file->setObjectName("menuFile");
    QAction* save = file->addAction("&Save");
    save->setObjectName("actionSave");
    connect(save, &QAction::triggered, this, [this] { choose_and_save(); });
    QAction* load = file->addAction("&Load");
    load->setObjectName("actionLoad");
    connect(load, &QAction::triggered, this, [this] { choose_and_load(); });
    recording_ = link_.recording_from_start();
    record_action_ = file->addAction(recording_ ? "Stop &recording" : "&Record...");
    record_action_->setObjectName("actionRecord");
    connect(record_action_, &QAction::triggered, this, [this] { recording_ ? stop_recording() : choose_and_record(); });
    cal_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(cal_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { cal_menu_->popup(cal_->mapToGlobal(pos)); });

    shift_hint_ = new QLabel("Press [SHIFT] to hold buttons", g);
    shift_hint_->setObjectName("labelShiftHint");
    shift_hint_->move(107, 296);
    shift_hint_->setMargin(2);
    shift_hint_->setLineWidth(1);
    // Sized with its border, so that the border never clips the text.
    shift_hint_->setFrameStyle(QFrame::Box | QFrame::Plain);
    shift_hint_->adjustSize();
    shift_hint_->setFrameStyle(QFrame::NoFrame);
}

void MyForm::build_level_group() {
    auto* g = new QGroupBox("Level", this);
    g->setObjectName("groupLevel");
    g->setGeometry(362, 15, 182, 314);
    for (int t = 0; t < kCompartmentMax; ++t) {
        auto* name = new QLabel(QString("Tank %1").arg(t + 1), g);
        name->setAlignment(Qt::AlignCenter);
        tank_names_[static_cast<std::size_t>(t)] = name;
        auto* s = new QSlider(Qt::Vertical, g);
        s->setObjectName(QString("trackBar%1").arg(t + 1));
        s->setRange(0, kTankMax);
        // The starting value is set before valueChanged is connected below, so building the window
        // does not post a level request to the model.
        s->setValue(kTankInitial);
        s->setPageStep(1000);
        s->setSingleStep(100);
        s->setTickInterval(1000);
        s->setFocusPolicy(Qt::NoFocus);
        s->setToolTip(QString("Level of tank %1 (0 empty .. 15000 full); right-click for its sensors").arg(t + 1));
        s->setContextMenuPolicy(Qt::CustomContextMenu);
        // Runs when the user moves the slider, since refresh blocks signals for its own changes.
        // The new level goes to the mailbox, where a negative value means no request, and the
        // settle count makes refresh leave the slider alone for two passes after the model has
        // taken the request.
        connect(s, &QSlider::valueChanged, this, [this, t](int v) {
            link_.model().mailbox().level_request[t].store(v);
            level_settle_[static_cast<std::size_t>(t)] = 2;
        });
        connect(s, &QWidget::customContextMenuRequested, this,
                [this, t, s](const QPoint& pos) { sensor_menu(t, s->mapToGlobal(pos)); });
        tanks_[static_cast<std::size_t>(t)] = s;

        auto* value = new QLabel(QString::number(kTankInitial), g);
        value->setObjectName(QString("labelLevel%1").arg(t + 1));
        value->setAlignment(Qt::AlignCenter);
        level_values_[static_cast<std::size_t>(t)] = value;

        auto* bar = new QProgressBar(g);
        bar->setObjectName(QString("progressBarT%1").arg(t + 1));
        bar->setRange(0, 99);
        bar->setValue(0);
        bar->setTextVisible(false);
        bar->setStyleSheet(bar_style(kDeepSkyBlue));
        // A progress bar has no click signal, so the hand cursor only announces the action. The
        // click itself is recognised in eventFilter, which compares the event's target with
        // rate_bars_.
        bar->setCursor(Qt::PointingHandCursor);
        bar->setToolTip(QString("Pump rate on tank %1; click to pump from this tank").arg(t + 1));
        rate_bars_[static_cast<std::size_t>(t)] = bar;
    }
    // The scale between the two sliders, at the heights of the levels it names.
    struct Mark {
        const char* text;
        int value;
    };
    static const Mark kMarks[4] = {{"MAX+", 15000}, {" SFL", 13500}, {"MIN-", 1500}, {"Empty", 0}};
    for (const Mark& m : kMarks) {
        auto* l = new QLabel(m.text, g);
        // Maps a level to a height on the slider, which starts at y 40 and is 230 high, leaving 9
        // pixels at both ends for half the handle. With a full tank of 15000, MAX+ gives 49, SFL
        // gives 49 + 212 * 1500 / 15000 = 70 and Empty gives 261. The multiplication comes first
        // because integer division would otherwise lose the fraction.
        int y = 40 + 9 + (230 - 18) * (kTankMax - m.value) / kTankMax;
        l->setGeometry(60, y - 8, 62, 16);
        l->setAlignment(Qt::AlignCenter);
        level_marks_.push_back(l);
    }
    layout_tanks(kCompartmentsDefault);
}

void MyForm::layout_tanks(int compartments) {
    compartments = std::clamp(compartments, 1, kCompartmentMax);
    // refresh calls this at each tick, so an unchanged count must cost nothing. The comparison
    // follows the clamp, so an out-of-range count that clamps to the present one is also ignored.
    if (compartments == compartments_shown_) return;
    compartments_shown_ = compartments;
    const bool wide = compartments <= 2;
    static const int kWideX[2] = {14, 123};
    // The width that one tank gets in the narrow layout. With three compartments a slot is 170 / 3
    // = 56, so the sliders start at x 6, 62 and 118 and are min(45, 52) = 45 wide.
    const int slot = 170 / compartments;
    for (int t = 0; t < kCompartmentMax; ++t) {
        const auto i = static_cast<std::size_t>(t);
        const bool used = t < compartments;
        // kWideX has two entries, so in the wide layout further tanks borrow the first position.
        // They are hidden below, and the guard just keeps the index within the array.
        int x = wide ? kWideX[t < 2 ? t : 0] : 6 + t * slot;
        int w = wide ? 45 : std::min(45, slot - 4);
        tanks_[i]->setGeometry(x, 40, w, 230);
        tanks_[i]->setTickPosition(wide ? QSlider::TicksBothSides : QSlider::TicksRight);
        rate_bars_[i]->setGeometry(x, 280, w, 16);
        tank_names_[i]->setGeometry(wide ? x - 4 : x - 2, 20, wide ? 56 : w + 4, 16);
        tank_names_[i]->setText(wide ? QString("Tank %1").arg(t + 1) : QString::number(t + 1));
        tanks_[i]->setVisible(used);
        rate_bars_[i]->setVisible(used);
        tank_names_[i]->setVisible(used);
        // The level as a number under a wide slider; narrow ones carry it in their tooltip.
        level_values_[i]->setGeometry(x - 8, 296, 61, 14);
        level_values_[i]->setVisible(used && wide);
    }
    for (QLabel* l : level_marks_) l->setVisible(wide);
    // Skipped during the first call, which build_level_group makes before the pump slider exists.
    if (pump_select_ != nullptr) {
        // Narrowing the range can pull the slider's value down and emit valueChanged. Without the
        // blocker that would post a tank selection that the user never made.
        QSignalBlocker block(pump_select_);
        pump_select_->setRange(0, compartments - 1);
        select_last_->setText(QString("Tank %1").arg(compartments));
        select_last_->setVisible(compartments > 1);
    }
}

void MyForm::sensor_menu(int tank, const QPoint& at) {
    if (closed_) return;
    const PanelState st = link_.model().state();
    QMenu menu(this);
    menu.setObjectName("menuSensors");
    static const char* const kFaultText[] = {"answers", "silent", "bad checksum"};
    for (int k = 0; k < kSensorKinds; ++k) {
        QMenu* sub = menu.addMenu(QString("Tank %1 %2").arg(tank + 1).arg(sensor_name(static_cast<Sensor>(k))));
        for (int f = 0; f < 3; ++f) {
            QAction* a = sub->addAction(kFaultText[f]);
            a->setCheckable(true);
            a->setChecked(static_cast<int>(st.faults[static_cast<std::size_t>(tank)][static_cast<std::size_t>(k)]) == f);
            connect(a, &QAction::triggered, this,
                    [this, tank, k, f] {
                        link_.model().mailbox().post_sensor_fault(tank, static_cast<Sensor>(k), static_cast<SensorFault>(f));
                    });
        }
    }
    QAction* fv = menu.addAction("Footvalves open");
    fv->setCheckable(true);
    fv->setChecked(st.footvalves_open);
    connect(fv, &QAction::triggered, this,
            [this](bool open) { link_.model().mailbox().post_footvalves(open); });
    menu.exec(at);
}

void MyForm::build_pump_group() {
    auto* g = new QGroupBox("Mac Box / Pump", this);
    g->setObjectName("groupPump");
    g->setGeometry(362, 344, 183, 141);
    auto* select = new QLabel("Select", g);
    select->setGeometry(8, 30, 44, 16);
    pump_select_ = new QSlider(Qt::Horizontal, g);
    pump_select_->setObjectName("trackBarPumpSelect");
    pump_select_->setGeometry(62, 24, 100, 28);
    pump_select_->setRange(0, 1);
    pump_select_->setPageStep(1);
    pump_select_->setTickInterval(1);
    pump_select_->setTickPosition(QSlider::TicksBelow);
    pump_select_->setFocusPolicy(Qt::NoFocus);
    pump_select_->setToolTip("The tank the pump draws from (moving it stops the manual pump)");
    // Connected after the range is set, so this reacts to the user rather than to the setup. Like
    // the level sliders, it posts a request and holds off refresh for two passes.
    connect(pump_select_, &QSlider::valueChanged, this, [this](int v) {
        link_.model().mailbox().select_request.store(v);
        select_settle_ = 2;
    });
    select_first_ = new QLabel("Tank 1", g);
    select_first_->setGeometry(46, 54, 50, 16);
    select_last_ = new QLabel("Tank 2", g);
    select_last_->setGeometry(136, 54, 46, 16);
    // layout_tanks returns early when the count has not changed, and build_level_group has already
    // laid out the default count. Resetting the remembered count forces a second pass, which now
    // reaches the pump slider and its last label.
    compartments_shown_ = -1;
    layout_tanks(kCompartmentsDefault);

    pump_start_ = new QPushButton("Manual Start", g);
    pump_start_->setObjectName("buttonManualStart");
    pump_start_->setGeometry(8, 86, 81, 30);
    pump_start_->setFocusPolicy(Qt::NoFocus);
    connect(pump_start_, &QPushButton::clicked, this, [this] {
        // 1 asks for a start and 2 for a stop, while 0 means that nothing is pending. The buttons
        // switch at once so that the click is seen to work, and refresh corrects them from
        // pump_running after the request has gone back to 0.
        link_.model().mailbox().pump_request.store(1);
        pump_start_->setEnabled(false);
        pump_stop_->setEnabled(true);
    });
    pump_stop_ = new QPushButton("Manual Stop", g);
    pump_stop_->setObjectName("buttonManualStop");
    pump_stop_->setGeometry(94, 86, 81, 30);
    pump_stop_->setFocusPolicy(Qt::NoFocus);
    pump_stop_->setEnabled(false);
    connect(pump_stop_, &QPushButton::clicked, this, [this] {
        link_.model().mailbox().pump_request.store(2);
        pump_stop_->setEnabled(false);
        pump_start_->setEnabled(true);
    });
}

void MyForm::build_relay_group() {
    auto* g = new QGroupBox("Relay Outputs", this);
    g->setObjectName("groupRelays");
    g->setGeometry(23, 418, 325, 67);
    for (int i = 0; i < 4; ++i) {
        const int x = 12 + i * 78;
        auto* l = new QLabel(kLamps[i].text, g);
        l->setGeometry(x, 20, 72, 16);
        l->setAlignment(Qt::AlignCenter);
        auto* lamp = new QProgressBar(g);
        lamp->setObjectName(kLamps[i].object_name);
        lamp->setGeometry(x + 4, 40, 64, 16);
        // A lamp is a progress bar used as an on/off light: refresh sets it to 99, completely
        // filled, or to 0, empty.
        lamp->setRange(0, 99);
        lamp->setValue(0);
        lamp->setTextVisible(false);
        lamp->setStyleSheet(bar_style(kDeepSkyBlue));
        lamps_[static_cast<std::size_t>(i)] = lamp;
    }
}

void MyForm::build_printer_group() {
    auto* g = new QGroupBox("Printer", this);
    g->setObjectName("groupPrinter");
    printer_ = new QTextEdit(g);
    printer_->setObjectName("richTextBoxPrinter");
    printer_->setFont(panel_font(9, false));
    // Wide enough for a whole printed line beside the vertical scroll bar.
    const int text_w = QFontMetrics(printer_->font()).horizontalAdvance(QString(kPrinterColumns, 'M'));
    const int pane_w = text_w + 2 * printer_->frameWidth() + 2 * static_cast<int>(printer_->document()->documentMargin()) +
                       printer_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 6;
    g->setGeometry(kPrinterX, 15, pane_w + 16, 470);
    setFixedSize(kPrinterX + pane_w + 16 + 21, kWindowHeight);
    printer_->setGeometry(8, 22, pane_w, 406);
    printer_->setReadOnly(true);
    printer_->setAcceptRichText(false);
    printer_->setLineWrapMode(QTextEdit::NoWrap);
    printer_->setFocusPolicy(Qt::ClickFocus);
    QPalette pal = printer_->palette();
    pal.setColor(QPalette::Base, QColor(0xF0, 0xF8, 0xFF));  // alice blue
    pal.setColor(QPalette::Text, Qt::black);
    printer_->setPalette(pal);
    printer_->setPlainText(QString::fromLatin1(kPrinterPaneInitialText));
    printer_->document()->setMaximumBlockCount(kPrinterPaneLines);  // the oldest lines give way

    auto* clear = new QPushButton("Clear", g);
    clear->setObjectName("buttonPrinterClear");
    clear->setGeometry(8, 434, 70, 26);
    clear->setFocusPolicy(Qt::TabFocus);
    clear->setToolTip("Clears the printer pane (the paper: the instrument is not told)");
    connect(clear, &QPushButton::clicked, this, [this] { printer_->clear(); });
    auto* save = new QPushButton("Save text...", g);
    save->setObjectName("buttonPrinterSave");
    save->setGeometry(84, 434, 96, 26);
    save->setFocusPolicy(Qt::TabFocus);
    save->setToolTip("Writes the printer pane's text to a file");
    connect(save, &QPushButton::clicked, this, [this] { choose_and_save_printer(); });
}

void MyForm::choose_and_save_printer() {
    const QString path = QFileDialog::getSaveFileName(this, "Save printer text", QDir::currentPath() + "/printer.txt",
                                                      "Text files (*.txt);;All files (*)");
    if (path.isEmpty()) return;
    if (!save_printer_to(path)) {
        QMessageBox::warning(this, "Printer", QString("The printer text could not be written to %1.").arg(path));
    }
}

bool MyForm::save_printer_to(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const QByteArray bytes = printer_->toPlainText().toLatin1() + "\n";
    return f.write(bytes) == bytes.size() && f.flush();
}

void MyForm::build_sensor_column() {
    sensors_ = new SensorStrip(
        [this](int tank, Sensor k, SensorFault f) {
            if (!closed_) link_.model().mailbox().post_sensor_fault(tank, k, f);
        },
        [this](bool open) {
            if (!closed_) link_.model().mailbox().post_footvalves(open);
        },
        this);
    sensors_->setGeometry(kSideX, 15, kSideW, 240);

    auto* settings = new QPushButton("Dipping settings...", this);
    settings->setObjectName("buttonDipSettings");
    settings->setGeometry(kSideX, 262, kSideW, 28);
    settings->setFocusPolicy(Qt::TabFocus);
    settings->setToolTip("Sealed parcels, temperature conversion, wetlegs, footvalves, minimum flow, R5 port");
    connect(settings, &QPushButton::clicked, this, [this] {
        DipSettingsDialog dlg(link_, this);
        dlg.exec();
    });

    auto* g = new QGroupBox("Serial ports", this);
    g->setObjectName("groupPorts");
    g->setGeometry(kSideX, 300, kSideW, 185);
    ports_ = new QLabel(g);
    ports_->setObjectName("labelPorts");
    ports_->setGeometry(8, 22, kSideW - 16, 156);
    ports_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ports_->setWordWrap(true);
    ports_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    const QString where = QString::fromStdString(link_.ports_text());
    // One peer a line: the pieces of the host's text are set apart by three blanks.
    QStringList peers = where.split("   ", Qt::SkipEmptyParts);
    ports_->setText(peers.isEmpty() ? QString("nothing attached") : peers.join('\n'));
    ports_->setToolTip(QString("What is attached to COM1 and COM2 (--com1, --com2), the rig and the hose:\n%1")
                           .arg(peers.isEmpty() ? QString("nothing") : peers.join('\n')));
}

void MyForm::build_combo_bar() {
    combos_ = new ComboBar([this](std::uint32_t keys) { post_together(keys); },
                           [this](std::uint32_t keys) {
                               if (!closed_) link_.model().mailbox().held.store(keys);
                           },
                           this);
    combos_->setGeometry(23, kComboY, width() - 44, ComboBar::kHeight);
}

void MyForm::build_links() {
    auto* logo = new QLabel(this);
    // eventFilter recognises a click on the logo by this object name, since a plain label has no
    // click signal. Renaming it would stop the logo from opening the document.
    logo->setObjectName("pictureLogo");
    logo->setGeometry(81, 7, 206, 61);
    logo->setPixmap(art::logo(logo->size()));
    logo->setCursor(Qt::PointingHandCursor);
    logo->setToolTip("Opens README.md");
    for (const LinkInfo& l : kLinks) {
        auto* label = new LinkLabel(l.text, l.document, this);
        label->setObjectName(l.object_name);
        label->move(l.x, kLinksY);
        label->adjustSize();
    }
}

void MyForm::build_unit_strip() {
    auto* unit = new QLabel("Unit", this);
    unit->setObjectName("labelUnit");
    unit->setGeometry(23, kStripY + 4, 30, 18);
    power_ = new QPushButton("Power cycle", this);
    power_->setObjectName("buttonPower");
    power_->setGeometry(56, kStripY, 92, 26);
    power_->setFocusPolicy(Qt::NoFocus);
    power_->setToolTip("The power switch (PC keyboard: F5): the unit loses power and starts again (its "
                       "battery-backed memory stays).\n"
                       "With SHIFT held the keys clicked (or held) go down only as held through the start:\n"
                       "SHIFT held, RESET clicked, Power cycle clicked opens the start-up SETUP menu.");
    connect(power_, &QPushButton::clicked, this, [this] { power_cycle(); });

    auto* temp = new QLabel("Product", this);
    temp->setObjectName("labelUnit");
    temp->setGeometry(160, kStripY + 4, 52, 18);
    temperature_ = new QDoubleSpinBox(this);
    temperature_->setObjectName("spinBoxTemperature");
    temperature_->setGeometry(212, kStripY, 84, 26);
    temperature_->setRange(-50.0, 150.0);
    temperature_->setDecimals(1);
    temperature_->setSingleStep(0.5);
    temperature_->setSuffix(QString::fromUtf8(" \u00B0C"));
    temperature_->setValue(kDefaultProductTemperature / 10.0);
    temperature_->setToolTip("The product temperature the probe reads");
    temperature_->setFocusPolicy(Qt::ClickFocus);
    connect(temperature_, &QDoubleSpinBox::valueChanged, this, [this] { post_temperature(); });
    probe_failed_ = new QCheckBox("probe failed", this);
    probe_failed_->setObjectName("checkBoxProbeFailed");
    probe_failed_->setGeometry(302, kStripY + 3, 100, 20);
    probe_failed_->setFocusPolicy(Qt::NoFocus);
    probe_failed_->setToolTip("An open temperature probe: the meter cannot correct the volume");
    connect(probe_failed_, &QCheckBox::toggled, this, [this](bool failed) {
        temperature_->setEnabled(!failed);
        post_temperature();
    });

    beeper_ = new QLabel("Beeper", this);
    beeper_->setObjectName("labelBeeper");
    beeper_->setGeometry(410, kStripY + 4, 56, 18);
    beeper_->setAlignment(Qt::AlignCenter);
    beeper_->setProperty("sounding", false);
    beeper_->setToolTip("Lights while the beeper sounds");

}

void MyForm::post_temperature() {
    if (closed_) return;
    // The mailbox takes tenths of a degree, with kProbeFailed standing in for an open probe. A box
    // at 21.5 posts 215. Rounding rather than truncating keeps a product that lands just below a
    // whole number from losing a tenth.
    int value = probe_failed_->isChecked() ? kProbeFailed : static_cast<int>(std::lround(temperature_->value() * 10.0));
    link_.model().mailbox().temperature_request.store(value);
}

// ---- input ----

// With SHIFT held a click arms its key instead of pressing it: the second key clicked (or
// SHIFT let go, or the power switch) sends the armed keys down at one instant, so that the
// instrument never reads the first key of a combination alone. A key already down goes up
// when clicked again, and one clicked while another is down joins it at once.
void MyForm::post_click(Key k) {
    if (closed_) return;
    PanelMailbox& mb = link_.model().mailbox();
    const std::uint32_t bit = key_bit(k);
    if (!shift_) {
        mb.shift.store(false);
        mb.clicks.fetch_or(bit);
        return;
    }
    const PanelState st = link_.model().state();
    bool any_down = false;
    for (bool down : st.key_checked) any_down = any_down || down;
    if (st.key_checked[static_cast<std::size_t>(k)]) {
        mb.shift.store(true);
        mb.clicks.fetch_or(bit);
        return;
    }
    armed_ ^= bit;
    if (armed_ != 0 && (any_down || (armed_ & (armed_ - 1)) != 0)) release_armed();
    show_armed();
}

void MyForm::post_together(std::uint32_t keys) {
    if (closed_ || keys == 0) return;
    PanelMailbox& mb = link_.model().mailbox();
    mb.shift.store(shift_);
    mb.together.fetch_or(keys);
}

void MyForm::release_armed() {
    const std::uint32_t keys = armed_;
    armed_ = 0;
    post_together(keys);
    show_armed();
}

void MyForm::show_armed() {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        const bool armed = (armed_ & (1u << i)) != 0;
        if (keys_[i]->property("armed").toBool() == armed) continue;
        keys_[i]->setProperty("armed", armed);
        keys_[i]->style()->unpolish(keys_[i]);
        keys_[i]->style()->polish(keys_[i]);
        keys_[i]->update();
    }
}

void MyForm::power_cycle() {
    if (closed_) return;
    // Armed keys reach the instrument only as held through the start.
    const std::uint32_t armed = armed_;
    armed_ = 0;
    show_armed();
    link_.power_cycle(shift_, armed);
}

void MyForm::set_shift(bool held) {
    shift_ = held;
    if (closed_) return;
    link_.model().mailbox().shift.store(held);
    if (!held && armed_ != 0) release_armed();
}

bool MyForm::takes_text(const QObject* o) {
    for (; o != nullptr; o = o->parent()) {
        if (auto* line = qobject_cast<const QLineEdit*>(o)) return !line->isReadOnly();
        if (qobject_cast<const QAbstractSpinBox*>(o) != nullptr) return true;
        if (auto* text = qobject_cast<const QTextEdit*>(o)) return !text->isReadOnly();
        if (auto* plain = qobject_cast<const QPlainTextEdit*>(o)) return !plain->isReadOnly();
        if (auto* combo = qobject_cast<const QComboBox*>(o)) return combo->isEditable();
        if (o->isWidgetType() && static_cast<const QWidget*>(o)->isWindow()) return false;
    }
    return false;
}

bool MyForm::eventFilter(QObject* watched, QEvent* e) {
    if (closed_) return false;
    if (e->type() == QEvent::MouseButtonPress) {
        for (int t = 0; t < kCompartmentMax; ++t) {
            if (watched != rate_bars_[static_cast<std::size_t>(t)]) continue;
            link_.model().mailbox().select_request.store(t);
            select_settle_ = 2;
        }
    }
    if (e->type() == QEvent::MouseButtonRelease && watched->objectName() == "pictureLogo") {
        open_document(this, "README.md");
        return true;
    }
    auto* w = qobject_cast<QWidget*>(watched);
    if (w == nullptr || w->window() != this) return false;
    switch (e->type()) {
        case QEvent::MouseButtonPress: {
            // A mouse press carries the true state of SHIFT, even if its key press went to
            // another window.
            auto* me = static_cast<QMouseEvent*>(e);
            set_shift(me->modifiers().testFlag(Qt::ShiftModifier));
            return false;
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* ke = static_cast<QKeyEvent*>(e);
            const bool press = e->type() == QEvent::KeyPress;
            if (ke->key() == Qt::Key_Shift) {
                set_shift(press);
                return false;
            }
            if (w->property("ownKeys").toBool()) return false;  // the console's prompt, the speed box
            if (ke->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
            // A text box being typed in keeps its keys (Backspace, the arrows, Return).
            // (A spin box passes Return on to its window: the focus decides.)
            if (takes_text(watched) || takes_text(QApplication::focusWidget())) return false;
            if (ke->key() == Qt::Key_F5) {
                if (press && !ke->isAutoRepeat()) power_cycle();
                return true;
            }
            std::optional<Key> k = key_for_pc_key(ke->key());
            if (!k) return false;
            if (press && !ke->isAutoRepeat()) {
                if (ke->modifiers().testFlag(Qt::ShiftModifier)) set_shift(true);
                post_click(*k);
            }
            return true;
        }
        default:
            return false;
    }
}

void MyForm::changeEvent(QEvent* e) {
    // SHIFT let go in another window would never be seen here.
    if (e->type() == QEvent::ActivationChange && !isActiveWindow()) set_shift(false);
    QWidget::changeEvent(e);
}

// ---- output ----

void MyForm::refresh() {
    if (closed_) return;
    PanelModel& model = link_.model();
    model.mailbox().shift.store(shift_);
    const PanelState st = model.state();

    for (int i = 0; i < kKeyCount; ++i) keys_[static_cast<std::size_t>(i)]->setChecked(st.key_checked[static_cast<std::size_t>(i)]);
    cal_->set_image_pressed(st.cal_image_pressed);
    // Setting a frame style repaints and relayouts the label even when it is the same one.
    const int frame = st.shift_border ? (QFrame::Box | QFrame::Plain) : QFrame::NoFrame;
    if (shift_hint_->frameStyle() != frame) shift_hint_->setFrameStyle(frame);

    if (backlight_ != static_cast<int>(st.backlight)) {
        backlight_ = st.backlight;
        for (QLineEdit* box : lines_) {
            QPalette pal = box->palette();
            pal.setColor(QPalette::Base, st.backlight ? kLit : kUnlit);
            box->setPalette(pal);
        }
    }

    layout_tanks(st.compartments);
    for (std::size_t t = 0; t < tanks_.size(); ++t) {
        QSlider* s = tanks_[t];
        // The slider follows the model (the pump lowers it) except while the user moves it
        // and until the model has taken the move.
        if (s->isSliderDown() || model.mailbox().level_request[t].load() >= 0) continue;
        if (level_settle_[t] > 0) {
            --level_settle_[t];
            continue;
        }
        if (s->value() != st.level[t]) {
            QSignalBlocker block(s);
            s->setValue(st.level[t]);
        }
    }
    if (!pump_select_->isSliderDown() && model.mailbox().select_request.load() < 0) {
        if (select_settle_ > 0) {
            --select_settle_;
        } else if (pump_select_->value() != st.selected_tank) {
            QSignalBlocker block(pump_select_);
            pump_select_->setValue(st.selected_tank);
        }
    }
    if (model.mailbox().pump_request.load() == 0) {
        pump_start_->setEnabled(!st.pump_running);
        pump_stop_->setEnabled(st.pump_running);
    }

    if (bars_cyan_ != static_cast<int>(st.bars_cyan)) {
        bars_cyan_ = st.bars_cyan;
        for (QProgressBar* bar : rate_bars_) bar->setStyleSheet(bar_style(st.bars_cyan ? kCyan : kDeepSkyBlue));
    }
    for (std::size_t t = 0; t < rate_bars_.size(); ++t) {
        if (rate_bars_[t]->value() != st.rate[t]) rate_bars_[t]->setValue(st.rate[t]);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        int v = st.lamps[i] ? 99 : 0;
        if (lamps_[i]->value() != v) lamps_[i]->setValue(v);
    }
    for (std::size_t t = 0; t < level_values_.size(); ++t) {
        QString v = QString::number(tanks_[t]->value());
        if (level_values_[t]->text() == v) continue;
        level_values_[t]->setText(v);
        tanks_[t]->setToolTip(QString("Level of tank %1: %2 (0 empty .. 15000 full); right-click for its sensors")
                                  .arg(t + 1)
                                  .arg(v));
    }
    // The probe's controls follow a temperature set elsewhere (a script), unless being edited.
    if (!temperature_->hasFocus() && model.mailbox().temperature_request.load() == kNoTemperatureRequest) {
        const bool failed = st.product_temperature == kProbeFailed;
        if (probe_failed_->isChecked() != failed) {
            QSignalBlocker block(probe_failed_);
            probe_failed_->setChecked(failed);
            temperature_->setEnabled(!failed);
        }
        if (!failed && std::lround(temperature_->value() * 10.0) != st.product_temperature) {
            QSignalBlocker block(temperature_);
            temperature_->setValue(st.product_temperature / 10.0);
        }
    }
    if (beeper_shown_ != static_cast<int>(st.beeper)) {
        beeper_shown_ = st.beeper;
        beeper_->setProperty("sounding", st.beeper);
        beeper_->style()->unpolish(beeper_);
        beeper_->style()->polish(beeper_);
    }

    sensors_->follow(st);

    std::string text = model.printer().take_new_text();
    if (!text.empty()) append_printer_text(text);

    time_strip_->refresh();
    if (console_->refresh()) QTimer::singleShot(0, this, [this] { close(); });  // `quit` typed

    // A result box opens outside this timer, so that the view stays live behind it.
    bool pending;
    std::deque<std::pair<bool, std::string>> recordings;
    {
        std::lock_guard<std::mutex> lock(results_->mutex);
        pending = !results_->items.empty();
        recordings.swap(results_->recordings);
    }
    for (auto& [started, error] : recordings) {
        QTimer::singleShot(0, this, [this, started, error] { recording_done(started, error); });
    }
    if (pending && !showing_message_ && !results_scheduled_) {
        results_scheduled_ = true;
        QTimer::singleShot(0, this, [this] {
            results_scheduled_ = false;
            show_file_results();
        });
    }
}

void MyForm::append_printer_text(const std::string& bytes) {
    // Carriage returns would make a second line break in the pane; other control bytes
    // have nothing to show.
    QString shown;
    shown.reserve(static_cast<qsizetype>(bytes.size()));
    bool line_feed = false;
    for (char c : bytes) {
        // char may be signed, in which case a byte such as 0xB0 would be negative and fail the
        // test for 0x20. As an unsigned value it passes and becomes the character U+00B0.
        auto b = static_cast<unsigned char>(c);
        if (b == '\n') line_feed = true;
        if (b == '\n' || b == '\t' || b >= 0x20) shown += QChar(b);
    }
    // A separate cursor inserts at the end without disturbing the user's own cursor or selection
    // in the pane.
    QTextCursor end(printer_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(shown);
    // The pane scrolls to the end when a line is completed. Text that arrives without a line feed
    // leaves the scroll position and the selection alone.
    if (line_feed) {
        printer_->setTextCursor(end);
        printer_->ensureCursorVisible();
    }
}

void MyForm::draw_display() {
    if (closed_) return;
    std::array<std::u32string, 5> texts = drawer_->draw();
    for (std::size_t n = 0; n < 5; ++n) {
        QString s = QString::fromUcs4(texts[n].data(), static_cast<qsizetype>(texts[n].size()));
        if (lines_[n]->text() != s) lines_[n]->setText(s);
    }
    combos_->follow(link_.model().display().snapshots());
}

void MyForm::show_console(bool on) {
    console_->setVisible(on);
    setFixedSize(width(), kWindowHeight + (on ? ConsoleWidget::kHeight : 0));
    background_ = art::background(size());
    update();
    if (on) console_->focus_input();
}

void MyForm::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, background_);
}

// ---- lifecycle ----

void MyForm::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // A show event can come again, for example after the window was hidden, but the start of the
    // simulation's view must happen once. After closing it must not happen at all.
    if (shown_once_ || closed_) return;
    shown_once_ = true;
    cal_->set_image_pressed(false);
    link_.window_shown();
    refresh_timer_->start();
}

// Unsaved changes: Save writes the run's state file first; Cancel keeps the window open.
bool MyForm::ask_before_closing() {
    // Nothing to ask when prompting is off or the memory is unchanged: the window may close at
    // once.
    if (!prompt_on_close_ || !link_.memory_changed()) return true;
    QMessageBox::StandardButton answer;
    // When a prompt function is set, it supplies the answer in place of the message box. The
    // handling of the answer below is the same for both.
    if (close_prompt_) {
        answer = close_prompt_();
    } else {
        QMessageBox box(QMessageBox::Question, "Unsaved changes",
                        "The instrument's battery-backed memory has changed since it was last loaded or saved.\n"
                        "Save it to the state file before closing?",
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
        box.setObjectName("messageBoxClose");
        box.setInformativeText(QString::fromStdString(link_.state_path()));
        box.setDefaultButton(QMessageBox::Save);
        answer = static_cast<QMessageBox::StandardButton>(box.exec());
    }
    if (answer == QMessageBox::Discard) return true;
    // Whatever is neither Discard nor Save keeps the window open, which covers Cancel as well as a
    // box dismissed with Escape.
    if (answer != QMessageBox::Save) return false;
    // The promise is shared with the callback because this function may give up waiting and return
    // first. A late answer then still has a live promise to write to.
    auto done = std::make_shared<std::promise<MenuFileResult>>();
    std::future<MenuFileResult> result = done->get_future();
    link_.save(link_.state_path(), [done](MenuFileResult r) { done->set_value(std::move(r)); });
    // This blocks the window's thread for up to five seconds, so the callback has to arrive from
    // another thread. Anything it needed from the window's thread would run into the time limit.
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        QMessageBox::warning(this, kSaveErrorCaption, "The simulation did not answer: nothing was saved.");
        return false;
    }
    MenuFileResult r = result.get();
    if (r.kind == MenuFileResult::Done) return true;
    // The window stays open after an unsuccessful save, so the user can try again or discard. A
    // failed save gets an introductory sentence, while the other outcomes bring a complete message
    // of their own.
    QMessageBox::warning(this, kSaveErrorCaption,
                         r.kind == MenuFileResult::Failed
                             ? QString("The state file could not be saved:\n%1").arg(QString::fromStdString(r.message))
                             : QString::fromStdString(r.message));
    return false;
}

void MyForm::closeEvent(QCloseEvent* e) {
    if (!closed_ && !ask_before_closing()) {
        e->ignore();
        return;
    }
    if (!closed_) {
        // From here on the model may go away with the simulation: nothing reads it again.
        refresh_timer_->stop();
        // Set before quit, so handlers that still run while the window goes down return early
        // instead of touching the model. It also keeps the destructor from sending quit again.
        closed_ = true;
        link_.quit();
    }
    e->accept();
}

// ---- File menu ----

const char* const MyForm::kLoadHintText =
    "Loading is only available at the 'SETUP?' menu.\n\n"
    "To get there, power-cycle the unit with RESET held: hold SHIFT, click RESET, then click "
    "Power cycle; let SHIFT go once \"SETUP?\" shows.";

// The dialogs start at the state file of the run (--state), else the one beside the program.
std::unique_ptr<QFileDialog> MyForm::make_state_dialog(bool save) {
    std::string path = link_.state_path();
    if (path.empty()) path = DataFilename();
    // Paths travel as byte strings in the file system's encoding. decodeName turns them into text
    // here, and encodeName turns the chosen path back in save_to and load_from, so names with
    // special characters survive the round trip.
    const QFileInfo state(QFile::decodeName(path.c_str()));
    auto dlg = std::make_unique<QFileDialog>(this, save ? "Save" : "Load", state.absolutePath());
    dlg->setObjectName(save ? "dialogSave" : "dialogLoad");
    dlg->setNameFilters({kStateFilter, kAllFilter});
    dlg->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving may name a file that does not exist yet, while loading insists on one that does.
    dlg->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dlg->selectNameFilter(save ? kAllFilter : kStateFilter);
    dlg->selectFile(state.fileName());
    return dlg;
}

void MyForm::choose_and_save() {
    auto dlg = make_state_dialog(true);
    // The list is tested as well because constFirst on an empty list is undefined.
    if (dlg->exec() != QDialog::Accepted || dlg->selectedFiles().isEmpty()) return;
    save_to(dlg->selectedFiles().constFirst());
}

// Row 1 of the display must begin with SETUP?, since rfind with position 0 matches only at the
// very start. The test is made once, before the dialog opens, and load_from does not repeat it.
void MyForm::choose_and_load() {
    // Say how to reach the menu before asking for a file that could not be loaded now.
    if (link_.model().display().snapshot(1).rfind("SETUP?", 0) != 0) {
        QMessageBox::information(this, kLoadErrorCaption, kLoadHintText);
        return;
    }
    auto dlg = make_state_dialog(false);
    if (dlg->exec() != QDialog::Accepted || dlg->selectedFiles().isEmpty()) return;
    load_from(dlg->selectedFiles().constFirst());
}

void MyForm::save_to(const QString& path) {
    if (closed_) return;
    // The callback holds its own copy of the queue pointer and does not touch the window, so it
    // may run on another thread. It only adds the result under the lock, and the box is shown
    // later by the window's thread.
    link_.save(QFile::encodeName(path).toStdString(), [queue = results_](panel::MenuFileResult r) {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->items.push_back({true, std::move(r)});
    });
    // Shows the result at once if the callback has already run. Otherwise refresh finds it in the
    // queue at a later tick.
    show_file_results();
}

// A file that does not look like a state file would still be read record by record into
// the whole memory: ask first.
bool MyForm::confirm_load(const QString& path) {
    QFile f(path);
    const QFileInfo info(path);
    if (!info.isFile() || static_cast<std::size_t>(info.size()) > state_file_max_bytes()) return true;  // refused by the load
    if (!f.open(QIODevice::ReadOnly)) return true;
    const QByteArray bytes = f.readAll();
    const std::string doubt =
        state_file_doubt(std::vector<unsigned char>(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                                    reinterpret_cast<const unsigned char*>(bytes.constData()) + bytes.size()));
    if (doubt.empty()) return true;
    const QString why = QString::fromStdString(doubt);
    if (load_prompt_) return load_prompt_(why);
    QMessageBox box(QMessageBox::Warning, kLoadErrorCaption,
                    QString("%1 does not look like a state file.").arg(info.fileName()),
                    QMessageBox::Open | QMessageBox::Cancel, this);
    box.setObjectName("messageBoxLoadDoubt");
    box.setInformativeText(why + "\nLoading it replaces the unit's whole battery-backed memory with its bytes.");
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Open;
}

void MyForm::load_from(const QString& path) {
    if (closed_) return;
    if (!confirm_load(path)) return;
    link_.load(QFile::encodeName(path).toStdString(), [queue = results_](panel::MenuFileResult r) {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->items.push_back({false, std::move(r)});
    });
    show_file_results();
}

void MyForm::choose_and_record() {
    QFileDialog dlg(this, "Record", QFileInfo(QFile::decodeName(link_.state_path().c_str())).absolutePath());
    dlg.setObjectName("dialogRecord");
    dlg.setNameFilters({"Runner scripts (*.zrk)", kAllFilter});
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix("zrk");
    dlg.selectFile("lesson.zrk");
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
    record_to(dlg.selectedFiles().constFirst());
}

// The answer comes from the simulation's thread into the result queue; the window's
// timer takes it on the window's thread.
void MyForm::record_to(const QString& path) {
    if (closed_) return;
    link_.start_recording(QFile::encodeName(path).toStdString(), [queue = results_](std::string error) {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->recordings.emplace_back(true, std::move(error));
    });
}

void MyForm::stop_recording() {
    if (closed_) return;
    link_.stop_recording([queue = results_](std::string error) {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->recordings.emplace_back(false, std::move(error));
    });
}

void MyForm::recording_done(bool started, const std::string& error) {
    recording_ = started && error.empty();
    record_action_->setText(recording_ ? "Stop &recording" : "&Record...");
    if (!error.empty()) QMessageBox::warning(this, "Record", QString::fromStdString(error));
}

void MyForm::show_file_results() {
    // One box at a time: the timers keep running inside a box's own event loop.
    while (!showing_message_) {
        FileResult item;
        {
            // The lock ends with this block, before the box opens. Holding it through the box
            // would block a callback that wants to deliver its result.
            std::lock_guard<std::mutex> lock(results_->mutex);
            if (results_->items.empty()) return;
            item = std::move(results_->items.front());
            results_->items.pop_front();
        }
        // Success is silent, and the loop goes on to the next result.
        if (item.result.kind == panel::MenuFileResult::Done) continue;
        const QString caption = item.save ? panel::kSaveErrorCaption : panel::kLoadErrorCaption;
        QString text = QString::fromStdString(item.result.message);
        if (item.result.kind == panel::MenuFileResult::Failed) {
            text = QString(item.save ? "The state file could not be saved:\n%1" : "The state file could not be loaded:\n%1")
                       .arg(text);
        }
        // The box runs its own event loop, in which refresh and other calls can come back to this
        // function. The flag makes them leave at once, and their results wait in the queue for
        // this loop.
        showing_message_ = true;
        QMessageBox::warning(this, caption, text);
        showing_message_ = false;
    }
}

}  // namespace panel
