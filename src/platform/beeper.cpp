/*
 * Beep forwards to the environment's current beeper. SetBeeper wraps a non-empty function in a
 * FakeBeeper and passes an empty face for an empty one.
 */
#include "platform/beeper.h"

#include "platform/env.h"
#include "platform/fakeenv.h"

namespace vqx::platform {

void Beep(int iFrequencyHz, int iDurationMs) { Beeper()->Beep(iFrequencyHz, iDurationMs); }

void SetBeeper(std::function<void(int, int)> beeper) {
  std::shared_ptr<IBeeper> face;
  if (beeper) {
    auto fake = std::make_shared<FakeBeeper>();
    fake->SetAction(std::move(beeper));
    face = fake;
  }
  ReplaceFace(&Env::Beeper, std::move(face));
}

}  // namespace vqx::platform
