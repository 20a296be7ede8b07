// The keypad's key combinations in the window: which ones the screen offers (read from the
// display's lines), and a bar of buttons that press the keys of one together.
#pragma once

#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "panel_model.h"

namespace panel {

constexpr std::uint32_t key_bit(Key k) { return 1u << static_cast<int>(k); }

// One combination of two keys the instrument acts on.
struct Combination {
    const char* object_name;  // of its button: "buttonComboHomeOk"
    const char* text;         // "HOME+OK"
    std::uint32_t keys;       // bit per key
};
const std::vector<Combination>& combinations();
// "HOME+OK" for a mask of keys (in the order HOME, RIGHT, UP, OK, RESET, CAL).
std::string keys_text(std::uint32_t keys);

// What a screen offers: a combination and what it does there ("to TANKSCOPE").
struct Offer {
    std::uint32_t keys;
    std::string label;
};
// The combinations the five display lines (as the firmware wrote them) offer: the "C+"
// labels of line 5 (CAL with the key under the label), the standby screens' pairs and the
// pages whose combination is told on another line.
std::vector<Offer> offered_combinations(const std::array<std::string, 5>& lines);

// A row of buttons, one per combination the screen offers, and a menu of all of them. A
// button pressed sends its keys down together and keeps them down while it is held.
class ComboBar : public QWidget {
public:
    using Press = std::function<void(std::uint32_t keys)>;
    // press: the keys go down together (for a moment); hold: the keys held down from now
    // on (0: none).
    ComboBar(Press press, Press hold, QWidget* parent);
    // The screen as drawn now; offers stay shown a while after their label went (the
    // meter's labels flash).
    void follow(const std::array<std::string, 5>& lines);
    // The buttons shown, in order (for tests and tooltips).
    std::vector<QPushButton*> shown() const;
    QToolButton* all_button() const { return all_; }

    static constexpr int kHeight = 26;
    // Draws an offer stays on the bar after it was last seen (the display is drawn every 100 ms).
    static constexpr int kKeepDraws = 30;

private:
    Press press_;
    Press hold_;
    std::vector<QPushButton*> buttons_;  // one per combination, hidden unless offered
    std::vector<int> keep_;              // draws left per combination
    QToolButton* all_ = nullptr;
};

}  // namespace panel
