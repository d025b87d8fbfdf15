// The computer opponent of one-player games (player 1): random picks and draws, a preference
// order for laying, and the choice of end when its tile fits both.
#include <algorithm>

#include "Engine/Log.h"
#include "Engine/Runtime.h"
#include "Scripts/Game.h"

using Engine::WaitForSeconds;

namespace {
// Picks one tile for player 1 and hands it to DominoSelected, after storing the tiles it chose
// from in computerOffer_ and raising computerChoosing_. The move is a coroutine that waits before
// it acts. Numbers in the computer's hand and on the line are tallied, and the tally steers both
// which plain tile to lay and, in ComputerChooseEnd, where to lay a tile. Tile numbers index the
// tally directly, so they must stay within 0 to 6.
int Greater(const std::array<int, 7>& counts, const Domino* d) {
    return std::max(counts[d->top], counts[d->bottom]);
}
}  // namespace

// validDominoes is taken by value because the body resumes after a wait, when a reference to the
// caller's list might dangle.
Engine::Routine Game::DoComputerMove(bool highestDouble, bool pickFromBoneYard_,
                                     std::vector<Domino*> validDominoes) {
    Engine::Random& random = runtime().random();
    if (selectFirstDominoes) {
        if (playerDominoes[1].empty()) {
            co_await WaitForSeconds{0.5f};
        }
        std::vector<Domino*> left = GetDominosLeftOnTable();
        if (left.empty()) {
            Engine::Log::Error("computer has no tile left to pick");
            co_return;
        }
        // The pointer must be read before left is moved into computerOffer_.
        Domino* pick = left[static_cast<size_t>(random.Range(0, static_cast<int>(left.size())))];
        computerOffer_ = std::move(left);
        computerChoosing_ = true;
        DominoSelected(pick);
        co_return;
    }

    co_await WaitForSeconds{highestDouble || pickFromBoneYard_ ? 0.25f : 1.0f};

    Domino* chosen = nullptr;
    std::vector<Domino*> offer;
    if (highestDouble) {
        chosen = GetHighestDouble(playerDominoes[playerIndex]);
        if (chosen) {
            offer = {chosen};
        }
    } else if (pickFromBoneYard_) {
        offer = boneYard;
        if (!offer.empty()) {
            chosen = offer[static_cast<size_t>(random.Range(0, static_cast<int>(offer.size())))];
        }
    } else {
        offer = validDominoes;
        std::vector<Domino*> ends = GetEndDominoes();
        if (ends.size() == 2) {
            std::array<int, 2> e = GetEndNumbers(ends);
            for (Domino* d : validDominoes) {
                // A tile matching both ends wins at once, either way round: with ends 2 and 5,
                // both 2-5 and 5-2 pass.
                if ((d->top == e[0] && d->bottom == e[1]) || (d->top == e[1] && d->bottom == e[0])) {
                    chosen = d;
                    break;
                }
            }
        }
        if (!chosen) {
            std::array<int, 7> counts = GetOccurencesOfNumbers();
            for (Domino* d : validDominoes) {
                // A double beats a plain tile and a higher double beats a lower one. Plain tiles
                // compare by their commoner number, and a tie keeps the earlier tile.
                if (!chosen) {
                    chosen = d;
                } else if (IsDouble(chosen)) {
                    if (IsDouble(d) && d->top > chosen->top) {
                        chosen = d;
                    }
                } else if (IsDouble(d) || Greater(counts, d) > Greater(counts, chosen)) {
                    chosen = d;
                }
            }
        }
    }
    if (!chosen) {
        Engine::Log::Error("computer found no tile to play");
        co_return;
    }
    computerOffer_ = std::move(offer);
    computerChoosing_ = true;
    DominoSelected(chosen);
}

Domino* Game::ComputerChooseEnd() {
    std::vector<Domino*> ends = GetEndDominoes();
    if (ends.size() < 2) {
        return ends.empty() ? lineDominoes.back() : ends[0];
    }
    std::array<int, 2> e = GetEndNumbers(ends);
    std::array<int, 7> counts = GetOccurencesOfNumbers();
    // A tile fitting both ends, laid at ends[0], leaves e[1] showing at both. With e[0] = 2
    // counted 3 times, e[1] = 5 counted 6 times and a 5 in hand, the result is ends[0].
    if (counts[e[0]] < counts[e[1]]) {
        return counts[e[1]] == 8 || ComputerHasNumber(e[1]) ? ends[0] : ends[1];
    }
    return ends[1];
}

std::array<int, 7> Game::GetOccurencesOfNumbers() const {
    // A double adds two, so in a double-six set a number reaches at most 8: six plain tiles plus
    // the double.
    std::array<int, 7> counts{};
    for (const Domino* d : playerDominoes[1]) {
        ++counts[d->top];
        ++counts[d->bottom];
    }
    for (const Domino* d : lineDominoes) {
        ++counts[d->top];
        ++counts[d->bottom];
    }
    return counts;
}

bool Game::ComputerHasNumber(int number) const {
    for (const Domino* d : playerDominoes[1]) {
        if (d->top == number || d->bottom == number) {
            return true;
        }
    }
    return false;
}
