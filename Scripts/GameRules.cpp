// Line ends and legal moves: open numbers, end tiles, valid tiles, the choice of end and the link
// update when a tile joins the line.
#include <algorithm>

#include "Scripts/Game.h"

namespace {
// A tile with nothing linked yet, such as a lone first tile, answers with its top. That serves
// because play opens with a double, whose two sides agree.
int OpenNumber(const Domino* d) {
    return d->topLinked ? d->bottom : d->top;
}
bool Shows(const Domino* d, int n) {
    return d->top == n || d->bottom == n;
}
}  // namespace

bool Game::IsDouble(const Domino* d) {
    return d->top == d->bottom;
}

// The list follows the order of laying, not the place on the table, so the first entry is the end
// laid earlier. A lone first tile gives one entry and an empty line gives none.
std::vector<Domino*> Game::GetEndDominoes() const {
    std::vector<Domino*> ends;
    ends.reserve(2);  // a line has two ends
    for (Domino* d : lineDominoes) {
        if (!(d->topLinked && d->bottomLinked)) {
            ends.push_back(d);
        }
    }
    return ends;
}

std::array<int, 2> Game::GetEndNumbers(const std::vector<Domino*>& endDominoes) const {
    std::array<int, 2> numbers{-1, -1};
    for (size_t i = 0; i < 2 && i < endDominoes.size(); ++i) {
        numbers[i] = OpenNumber(endDominoes[i]);
    }
    return numbers;
}

std::vector<Domino*> Game::GetValidDominoesForPlayer(int player) const {
    std::vector<Domino*> valid;
    if (player < 0 || player > 1) {
        return valid;
    }
    valid.reserve(playerDominoes[player].size());
    // The ends in the order GetEndDominoes lists them.
    for (const Domino* end : lineDominoes) {
        if (end->topLinked && end->bottomLinked) {
            continue;
        }
        int n = OpenNumber(end);
        for (Domino* d : playerDominoes[player]) {
            // With ends open at 3 and 5 the tile 3-5 matches twice; the search keeps it from being
            // listed a second time.
            if (Shows(d, n) && std::find(valid.begin(), valid.end(), d) == valid.end()) {
                valid.push_back(d);
            }
        }
    }
    return valid;
}

// Uses the same test as GetValidDominoesForPlayer but stops at the first match and builds no list.
// An empty line has no ends, so the answer is then false even with a full hand.
bool Game::HasValidDomino(int player) const {
    if (player < 0 || player > 1) {
        return false;
    }
    for (const Domino* end : lineDominoes) {
        if (end->topLinked && end->bottomLinked) {
            continue;
        }
        const int n = OpenNumber(end);
        for (const Domino* d : playerDominoes[player]) {
            if (Shows(d, n)) {
                return true;
            }
        }
    }
    return false;
}

Domino* Game::GetHighestDouble(const std::vector<Domino*>& dominoList) {
    Domino* best = nullptr;
    for (Domino* d : dominoList) {
        if (IsDouble(d) && (!best || d->top + d->bottom > best->top + best->bottom)) {
            best = d;
        }
    }
    return best;
}

std::vector<Domino*> Game::GetDominosLeftOnTable() const {
    std::vector<Domino*> left;
    left.reserve(dominoes.size());
    for (Domino* d : dominoes) {
        if (d && !HandHas(0, d) && !HandHas(1, d)) {
            left.push_back(d);
        }
    }
    return left;
}

bool Game::ChooseConnectingDomino() {
    const size_t n = lineDominoes.size();
    if (n == 0) {
        connectingDomino = nullptr;
        return true;
    }
    if (n == 1) {
        connectingDomino = lineDominoes[0];
        return true;
    }
    std::vector<Domino*> ends = GetEndDominoes();
    if (ends.size() < 2) {
        // Cannot happen with the link rules; join the one end there is.
        connectingDomino = ends.empty() ? lineDominoes.back() : ends[0];
        return true;
    }
    std::array<int, 2> numbers = GetEndNumbers(ends);
    const bool fits0 = Shows(targetDomino, numbers[0]);
    const bool fits1 = Shows(targetDomino, numbers[1]);
    // A 3-5 tile on ends 3 and 5, or on two ends both open at 3, leaves a choice. Returning false
    // tells PlaceDownDomino to stop; the placement goes on when DominoSelected receives the end
    // tile.
    if (fits0 && fits1) {
        optionShown = true;
        if (!IsNotMultiplayerOpponentTurn()) {
            AwaitOtherDevicesChoice(ends);
            return false;  // the other device's end choice arrives as a move
        }
        if (IsComputersTurn()) {
            Domino* end = ComputerChooseEnd();
            // DominoSelected reads the offer and clears the flag, so both are set before the call.
            // That call starts the placement itself, so false keeps the outer PlaceDownDomino from
            // laying the tile again.
            computerOffer_ = ends;
            computerChoosing_ = true;
            DominoSelected(end);
            return false;
        }
        EnableSelection(Engine::Color::magenta(), ends);
        return false;
    }
    // A tile that fits neither end is trusted to the rules' callers; it joins end tile 1.
    connectingDomino = fits0 ? ends[0] : ends[1];
    return true;
}

void Game::JoinLine() {
    Domino* t = targetDomino;
    Domino* k = connectingDomino;
    if (k) {
        const int c = OpenNumber(k);
        // The side that matches c is used up; a double uses its top, which leaves the bottom open
        // for the next tile.
        if (IsDouble(t) || t->top == c) {
            t->topLinked = true;
        } else {
            t->bottomLinked = true;
        }
        // The first tile has both sides free, so its top is linked here and its bottom remains as
        // the second end.
        if (lineDominoes.size() == 1) {
            k->topLinked = true;
            k->bottomLinked = false;
        } else if (IsDouble(k) || c != k->top) {
            // A double reads the same on both sides, so c cannot tell which one is free. Its top
            // was linked first, so the bottom is next.
            k->bottomLinked = true;
        } else {
            k->topLinked = true;
        }
    }
    lineDominoes.push_back(t);
}
