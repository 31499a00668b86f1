#pragma once
// The dark desktop the window tests read their texts on: the program's fallback palette
// (light text on dark grey, its grey for disabled texts), and a guard that gives the
// application its palette back when a test has set another.
#include <QApplication>
#include <QColor>
#include <QPalette>

#include <utility>

namespace guitest {

inline QPalette darkPalette() {
    QPalette dark;
    for (const auto& [role, colour] : {std::pair{QPalette::Window, QColor(53, 53, 53)},
                                       {QPalette::WindowText, QColor(Qt::white)},
                                       {QPalette::Base, QColor(35, 35, 35)},
                                       {QPalette::Text, QColor(Qt::white)},
                                       {QPalette::Button, QColor(53, 53, 53)},
                                       {QPalette::ButtonText, QColor(Qt::white)},
                                       {QPalette::Highlight, QColor(42, 130, 218)}})
        dark.setColor(role, colour);
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(127, 127, 127));
    return dark;
}

// Restores the application's palette at the end of the scope.
struct KeepAppPalette {
    QPalette was = QApplication::palette();
    KeepAppPalette() = default;
    KeepAppPalette(const KeepAppPalette&) = delete;
    KeepAppPalette& operator=(const KeepAppPalette&) = delete;
    ~KeepAppPalette() { QApplication::setPalette(was); }
};

}  // namespace guitest
