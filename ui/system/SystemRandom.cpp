/*
 * Supplies a byte filler backed by Qt's system generator.
 */
#include "ui/system/SystemRandom.h"

#include <QRandomGenerator>

RandomBytes SystemRandom() {
    return [](std::span<std::uint8_t> bytes) {
        QRandomGenerator* generator = QRandomGenerator::system();
        for (std::uint8_t& byte : bytes) {
            // Each draw's low eight bits are kept.
            byte = static_cast<std::uint8_t>(generator->generate());
        }
    };
}
