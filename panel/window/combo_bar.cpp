// Key combinations: the catalogue, what a screen offers, and the bar that presses them.
#include "combo_bar.h"

#include <QHBoxLayout>
#include <QMenu>

namespace panel {

namespace {

constexpr std::uint32_t kHome = key_bit(Key::Home);
constexpr std::uint32_t kRight = key_bit(Key::Right);
constexpr std::uint32_t kUp = key_bit(Key::Up);
constexpr std::uint32_t kOk = key_bit(Key::Ok);
constexpr std::uint32_t kReset = key_bit(Key::Reset);
constexpr std::uint32_t kCal = key_bit(Key::Cal);

// The row order here is the order of the buttons and of the menu. follow finds a row by its exact
// mask, so an offer whose mask has no row gets no button.
const std::vector<Combination> kCombinations = {
    {"buttonComboHomeOk", "HOME+OK", kHome | kOk},
    {"buttonComboResetOk", "RESET+OK", kReset | kOk},
    {"buttonComboResetUp", "RESET+UP", kReset | kUp},
    {"buttonComboResetRight", "RESET+RIGHT", kReset | kRight},
    {"buttonComboOkUp", "OK+UP", kOk | kUp},
    {"buttonComboCalHome", "CAL+HOME", kCal | kHome},
    {"buttonComboCalReset", "CAL+RESET", kCal | kReset},
    {"buttonComboCalOk", "CAL+OK", kCal | kOk},
    {"buttonComboCalUp", "CAL+UP", kCal | kUp},
    {"buttonComboCalRight", "CAL+RIGHT", kCal | kRight},
};

// Line 5 labels the keys HOME, RIGHT, UP, OK and RESET from these columns on.
struct Slot {
    int column;
    Key key;
};
// Columns must ascend, because the lookup keeps the last slot that starts at or before the label's
// middle.
constexpr Slot kSlots[5] = {{0, Key::Home}, {5, Key::Right}, {10, Key::Up}, {16, Key::Ok}, {20, Key::Reset}};

// Screens whose combinations no "C+" label names: the standby screens and the pages that
// tell them on another line.
struct ScreenRule {
    int line;  // 1..5
    const char* text;
    std::uint32_t keys;
    const char* label;
};
// Every rule whose text occurs anywhere in its line applies, not just the first. The "MTR  CMP"
// line also contains the "CMP  INC" text, so that screen offers six pairs: HOME+OK to the meter
// and the five of the plain "CMP" line.
const ScreenRule kRules[] = {
    {5, "DIP  BAT  TOT", kHome | kOk, "to TANKSCOPE"},
    {5, "MTR  CMP  INC   OK  PRNT", kHome | kOk, "to meter"},
    {5, "CMP  INC   OK  PRNT", kReset | kOk, "log delivery"},
    {5, "CMP  INC   OK  PRNT", kReset | kUp, "history"},
    {5, "CMP  INC   OK  PRNT", kOk | kUp, "quick menu"},
    {5, "CMP  INC   OK  PRNT", kReset | kRight, "cal. report"},
    {5, "CMP  INC   OK  PRNT", kCal | kOk, "setup"},
    {5, "OK  FAST", kReset | kUp, "FAST"},
    {4, "HOW MANY?:", kCal | kRight, "start"},
};

// Gives the same bit as key_bit, or 0 when the word is no key's name; the caller uses 0 to ignore
// the token.
std::uint32_t named_key(const std::string& word) {
    for (int k = 0; k < kKeyCount; ++k) {
        if (word == key_name(static_cast<Key>(k))) return 1u << k;
    }
    return 0;
}

// A label as shown: the arrow glyph pairs as one arrow each.
std::string label_text(const std::string& raw) {
    std::string out;
    for (char c : raw) {
        // Only codes 1 and 3 produce an arrow. Other control codes are dropped, so the second half
        // of a glyph pair adds nothing.
        if (c == 1) out += "\u2191";
        else if (c == 3) out += "\u2192";
        else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    }
    return out;
}

void add_offer(std::vector<Offer>& offers, std::uint32_t keys, const std::string& label) {
    for (const Offer& o : offers) {
        if (o.keys == keys) return;
    }
    offers.push_back({keys, label});
}

}  // namespace

const std::vector<Combination>& combinations() { return kCombinations; }

std::string keys_text(std::uint32_t keys) {
    // The order is fixed here and not taken from the bit values. A mask of RESET and OK therefore
    // reads "OK+RESET", although its button says "RESET+OK"; a mask of 0 gives an empty text.
    static const Key kOrder[kKeyCount] = {Key::Home, Key::Right, Key::Up, Key::Ok, Key::Reset, Key::Cal};
    std::string out;
    for (Key k : kOrder) {
        if ((keys & key_bit(k)) == 0) continue;
        if (!out.empty()) out += "+";
        out += key_name(k);
    }
    return out;
}

std::vector<Offer> offered_combinations(const std::array<std::string, 5>& lines) {
    std::vector<Offer> offers;
    const std::string& five = lines[4];
    for (std::size_t at = 0; at < five.size();) {
        if (five[at] == ' ' || five[at] == 0) {
            ++at;
            continue;
        }
        // The character at this position is not a space, so the end lies beyond it and the loop
        // moves on with each token.
        std::size_t end = five.find(' ', at);
        if (end == std::string::npos) end = five.size();
        const std::string token = five.substr(at, end - at);
        if (token.rfind("CAL+", 0) == 0 && named_key(token.substr(4)) != 0) {
            add_offer(offers, kCal | named_key(token.substr(4)), label_text(token.substr(4)));
        } else if (token.rfind("C+", 0) == 0) {
            // The label belongs to the key whose column its middle lies over.
            const double middle = (static_cast<double>(at) + static_cast<double>(end - 1)) / 2.0;
            Key under = Key::Home;
            for (const Slot& s : kSlots) {
                // A label in columns 9 to 13 has its middle at 11. HOME (0), RIGHT (5) and UP (10)
                // pass in turn and OK (16) does not, so it belongs to UP although it starts in
                // RIGHT's columns.
                if (s.column <= middle) under = s.key;
            }
            add_offer(offers, kCal | key_bit(under), label_text(token.substr(2)));
        }
        at = end;
    }
    for (const ScreenRule& r : kRules) {
        if (lines[static_cast<std::size_t>(r.line - 1)].find(r.text) != std::string::npos) {
            add_offer(offers, r.keys, r.label);
        }
    }
    return offers;
}

ComboBar::ComboBar(Press press, Press hold, QWidget* parent)
    : QWidget(parent), press_(std::move(press)), hold_(std::move(hold)) {
    setObjectName("comboBar");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    QFont small = font();
    small.setPointSize(8);
    auto* menu = new QMenu(this);
    menu->setObjectName("menuCombinations");
    for (const Combination& c : kCombinations) {
        auto* b = new QPushButton(QString::fromLatin1(c.text), this);
        b->setObjectName(c.object_name);
        b->setFont(small);
        // Focus by Tab only: a mouse click leaves the keyboard focus where it was.
        b->setFocusPolicy(Qt::TabFocus);
        b->setVisible(false);
        // Down for as long as the button is: a click too short for any tick still presses.
        connect(b, &QPushButton::pressed, this, [this, keys = c.keys] {
            hold_(keys);
            press_(keys);
        });
        // Mask 0 ends the hold begun by the pressed signal. Menu entries have no held state, so
        // they call press_ alone.
        connect(b, &QPushButton::released, this, [this] { hold_(0); });
        row->addWidget(b);
        buttons_.push_back(b);
        QAction* a = menu->addAction(QString::fromLatin1(c.text));
        a->setObjectName(QString::fromLatin1(c.object_name).replace("button", "action"));
        connect(a, &QAction::triggered, this, [this, keys = c.keys] { press_(keys); });
    }
    // Zero draws left matches the buttons' hidden start; the first offer of a pair brings its
    // button up.
    keep_.assign(kCombinations.size(), 0);
    row->addStretch(1);
    all_ = new QToolButton(this);
    all_->setObjectName("buttonCombinations");
    all_->setText("All pairs");
    all_->setFont(small);
    all_->setToolTip("Every key combination of the keypad: the keys go down together");
    all_->setMenu(menu);
    all_->setPopupMode(QToolButton::InstantPopup);
    all_->setFocusPolicy(Qt::TabFocus);
    row->addWidget(all_);
}

void ComboBar::follow(const std::array<std::string, 5>& lines) {
    std::vector<Offer> offers = offered_combinations(lines);
    for (std::size_t i = 0; i < kCombinations.size(); ++i) {
        const Offer* offer = nullptr;
        for (const Offer& o : offers) {
            if (o.keys == kCombinations[i].keys) offer = &o;
        }
        QPushButton* b = buttons_[i];
        if (offer != nullptr) {
            // Each draw with the offer refills the count. From 30, the thirtieth draw in a row
            // without it reaches 0 and hides the button, about 3 seconds at 100 ms a draw.
            keep_[i] = kKeepDraws;
            const QString text = QString("%1 %2").arg(kCombinations[i].text, QString::fromStdString(offer->label));
            if (b->text() != text) {
                b->setText(text);
                b->setToolTip(QString("%1 together: %2").arg(kCombinations[i].text, QString::fromStdString(offer->label)));
            }
        } else if (keep_[i] > 0) {
            --keep_[i];
        }
        // A button held down stays until it is let go.
        const bool hide = keep_[i] == 0;
        // isHidden tells the button's own state even while the whole window is not on screen. A
        // held button is passed over here and hidden by a later draw once it is up.
        if (b->isHidden() != hide && !(hide && b->isDown())) b->setHidden(hide);
    }
}

std::vector<QPushButton*> ComboBar::shown() const {
    std::vector<QPushButton*> out;
    for (QPushButton* b : buttons_) {
        if (!b->isHidden()) out.push_back(b);
    }
    return out;
}

}  // namespace panel
