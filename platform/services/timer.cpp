#include "services/timer.hpp"

namespace tavorin::services {

void DispatcherTimer::start() {
  stop();
  // The loop holds a copy of the handler, so a timer stopped inside its own tick
  // finishes that tick safely.
  auto tick = tick_;
  id_ = loop_.add_timer(interval_, [tick] {
    if (tick) tick();
  });
}

void DispatcherTimer::stop() {
  if (id_ != 0) loop_.remove_timer(id_);
  id_ = 0;
}

}  // namespace tavorin::services
