#pragma once

#include <cstdint>

// How the notification popup grows, holds and shrinks: plain arithmetic over ticks, with the
// time and the cursor handed in, so that the widget only shows it.
namespace monitor {

inline constexpr int kPopupTickMs = 50;
// AlertSpeed is a percentage that the user may edit freely; beyond this it counts as this.
inline constexpr uint32_t kMaxAlertSpeed = 100;

// Pixels added or taken per tick for a popup of full height `full_height`: H / (T - speed *
// (T - 1) / 100) with T = H / 3, speed clamped to 0..100, T at least 1 and the step at least
// one pixel, so that no setting stops the popup from opening or closing.
int PopupStep(int full_height, uint32_t alert_speed);

enum class PopupPhase { Growing, Holding, Shrinking, Closed };

class PopupAnimation {
  public:
    PopupAnimation(int full_height, uint32_t alert_speed, uint32_t alert_duration_s);

    // One tick of the timer at second `now_s`; `cursor_over`: the cursor lies on the popup.
    void Tick(bool cursor_over, int64_t now_s);
    // A new batch arrived: a shrinking popup grows again, a holding one starts its time anew.
    void Renew(int64_t now_s);

    int height() const { return height_; }
    int step() const { return step_; }
    PopupPhase phase() const { return phase_; }

  private:
    const int full_height_;
    const int step_;
    const int64_t duration_s_;
    int height_ = 0;
    PopupPhase phase_ = PopupPhase::Growing;
    int64_t held_since_s_ = 0;
};

}  // namespace monitor
