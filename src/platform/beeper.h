// The speaker. On a terminal a beep is a BEL; elsewhere nothing sounds. Tests record the tones.
#pragma once
#include <functional>

namespace vqx::platform {

void Beep(int iFrequencyHz, int iDurationMs);
// Replaces the beeper (an empty function restores the real one).
void SetBeeper(std::function<void(int iFrequencyHz, int iDurationMs)> beeper);

}  // namespace vqx::platform
