// Named moments of a game a screenshot can be taken at, as a player sees them: the deal's
// prompt, the prompt to draw, a pass notice, the two-player hand-over, the winner, the menu back
// over the table after a game, and the menu's online page.
#pragma once

#include <string_view>

namespace Scene {
struct Built;
}

namespace App {

// Whether `name` is one of the moments.
bool IsMoment(std::string_view name);

// Watches the scene frame by frame for its moments.
class Moments {
  public:
    explicit Moments(const Scene::Built& built) : built_(built) {}
    // Call once a frame, after it is drawn.
    void Observe();
    // Whether moment `name` shows in the frame last observed.
    bool Holds(std::string_view name) const;

  private:
    const Scene::Built& built_;
    bool gamePlayed_ = false;  // a game has been on the table
};

}  // namespace App
