// Table layout: where a laid tile rests on the line and how it faces, the rack slots, the
// face-down scatter and the boneyard rows.
#include <cmath>

#include "Engine/Runtime.h"
#include "Scripts/Game.h"

using Engine::Quaternion;
using Engine::Vector3;

// Computes where tiles belong, mostly from targetDomino, the tile being placed, and
// connectingDomino, the one it joins. For the line, the position step also writes the direction
// and endOfLine of the target, which GetLineRotation then reads, so position must come before
// rotation. Rack slots fan out from a reference point for each player, the scatter draws random
// spots until they keep their distance, and the boneyard is set out in rows of ten.
Vector3 Game::SetTargetDirectionAndPosition(float dist) {
    const Vector3 D = connectingDomino->direction;
    targetDomino->direction = D;
    const Vector3 P = connectingDomino->transform()->position();
    Vector3 Q = P + D * dist;

    Vector3 N = D;
    // Past the boundary the line turns anticlockwise seen from above: forward, left, back, right,
    // forward.
    if (Vector3::ApproxEqual(D, Vector3::forward()) && Q.z > boundary) {
        N = Vector3::left();
    } else if (Vector3::ApproxEqual(D, Vector3::back()) && Q.z < -boundary) {
        N = Vector3::right();
    } else if (Vector3::ApproxEqual(D, Vector3::right()) && Q.x > boundary) {
        N = Vector3::forward();
    } else if (Vector3::ApproxEqual(D, Vector3::left()) && Q.x < -boundary) {
        N = Vector3::back();
    }
    targetDomino->direction = N;
    const bool turned = !Vector3::ApproxEqual(N, D);

    if (!turned) {
        if (IsDouble(connectingDomino) && connectingDomino->endOfLine) {
            // The step becomes 0.0375 + 0.0125 = 0.05, the same as between two plain tiles.
            Q += N * 0.0125f;  // a double laid at a turn lies along the new direction
        }
    } else if (!IsDouble(targetDomino)) {
        // After a plain tile the 0.05 step shrinks to 0.0125 along D, plus 0.0375 along N. After a
        // double the 0.0375 step cancels out along D, and the extra 0.0125 makes it 0.05 along N.
        Q = Q - D * 0.0375f + N * 0.0375f;  // the corner
        if (IsDouble(connectingDomino)) {
            Q += N * 0.0125f;
        }
    }
    // Marks the tile that made the turn; the next tile laid against it and GetLineRotation both
    // depend on this.
    targetDomino->endOfLine = turned;
    return Q;
}

Vector3 Game::GetLinePosition() {
    if (!connectingDomino) {
        targetDomino->direction = Vector3::forward();
        return {0, 0.0045f, 0};
    }
    // Centres are 0.05 apart between plain tiles, but 0.0375 when either one is a double.
    if (!IsDouble(targetDomino) && !IsDouble(connectingDomino)) {
        return SetTargetDirectionAndPosition(0.05f);
    }
    if (lineDominoes.size() == 1) {
        // The second tile lies on the side of the player who lays it; the opening double's other
        // end grows towards the other side.
        targetDomino->direction = playerIndex == 1 ? Vector3::forward() : Vector3::back();
        connectingDomino->direction = playerIndex == 1 ? Vector3::back() : Vector3::forward();
        return connectingDomino->transform()->position() + targetDomino->direction * 0.0375f;
    }
    return SetTargetDirectionAndPosition(0.0375f);
}

Quaternion Game::GetLineRotation() const {
    const Domino* t = targetDomino;
    if (IsDouble(t)) {
        const bool alongZ = t->direction.z != 0;
        // A double normally lies across its direction. At a turn, direction already holds the new
        // heading, so the yaw is swapped: turning from forward to left gives 90, the same yaw as a
        // double on the forward stretch.
        const float yaw = alongZ ? (t->endOfLine ? 0.0f : 90.0f) : (t->endOfLine ? 90.0f : 0.0f);
        return Quaternion::Euler(0, yaw, 0);
    }
    Quaternion q = Quaternion::LookRotation(t->direction, Vector3::up());
    if (t->topLinked) {
        q = q * Quaternion::Euler(0, 180, 0);
    }
    return q;
}

int Game::Round(float a) {
    return static_cast<int>(std::lround(a));
}

Vector3 Game::GetRackPos(int index) const {
    // Integer division gives 0, 1, 1, 2, 2 for indexes 0 to 4, so slots alternate around the
    // centre. For player 0, slot 1 lies at +0.0275 and slot 2 at -0.0275; player 1 gets the mirror
    // image.
    const int m = Round(static_cast<float>((index + 1) / 2));
    const bool even = index % 2 == 0;
    const float s = playerIndex == 0 ? (even ? -1.0f : 1.0f) : (even ? 1.0f : -1.0f);
    return refPos[playerIndex] + Vector3{s * 0.0275f * static_cast<float>(m), 0, 0};
}

// Takes the lowest free slot, so gaps are refilled: with slots 0, 1 and 3 in use the tile gets 2.
// The slot is recorded on the tile; if all 21 are taken, the zero vector comes back and slotIndex
// stays as it was.
Vector3 Game::GetNextRackPos() {
    for (int k = 0; k <= 20; ++k) {
        bool taken = false;
        for (const Domino* d : playerDominoes[playerIndex]) {
            if (d->slotIndex == k) {
                taken = true;
                break;
            }
        }
        if (!taken) {
            targetDomino->slotIndex = k;
            return GetRackPos(k);
        }
    }
    return Vector3::zero();
}

bool Game::IsNearOtherObjects(int index, const std::vector<Vector3>& newDominoPositions) {
    if (index <= 0 || static_cast<size_t>(index) >= newDominoPositions.size()) {
        return false;
    }
    // Compares with earlier entries only, because later ones have not been drawn yet.
    for (int j = 0; j < index; ++j) {
        if (Vector3::Distance(newDominoPositions[j], newDominoPositions[index]) < 0.055f) {
            return true;
        }
    }
    return false;
}

std::vector<Vector3> Game::ArrangePositions() {
    Engine::Random& random = runtime().random();
    std::vector<Vector3> positions(dominoes.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        // There is no limit on attempts, so the square must have room for every tile at a spacing
        // of 0.055.
        do {
            float x = random.Range(-0.21f, 0.21f);
            float z = random.Range(-0.21f, 0.21f);
            positions[i] = {x, 0.0045f, z};
        } while (IsNearOtherObjects(static_cast<int>(i), positions));
    }
    return positions;
}

void Game::SetupBoneYard() {
    boneYard = GetDominosLeftOnTable();
    int a = 0;
    float x = 0.3f;
    for (Domino* d : boneYard) {
        const int m = Round(static_cast<float>((a + 1) / 2));
        // Within a row the offsets run 0, 0.03, -0.03, 0.06, -0.06 and so on up to 0.15 for the
        // tenth tile; then x moves on by 0.06.
        const float c = (a + 1) % 2 == 0 ? 0.03f : -0.03f;
        d->transform()->SetPosition({x, 0.0245f, c * static_cast<float>(m)});
        d->transform()->SetRotation(Quaternion::Euler(0, 90, 180));
        if (a + 1 == 10) {
            x += 0.06f;
            a = 0;
        } else {
            ++a;
        }
    }
}
