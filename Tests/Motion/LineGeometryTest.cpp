// Where a laid tile comes to rest on the line, which way the line grows beyond it, and how it
// faces: the opening double, the second tile, the turn at the boundary (strictly beyond it only),
// the corner offsets, doubles at a turn, and the facing of doubles and of other tiles.
#include <cmath>

#include "Tests/Motion/MotionFixture.h"

namespace Motion {
namespace {

const Vector3 kForward = Vector3::forward(), kBack = Vector3::back(), kRight = Vector3::right(),
              kLeft = Vector3::left();

std::string DirName(Vector3 d) {
    if (Vector3::ApproxEqual(d, kForward))
        return "forward";
    if (Vector3::ApproxEqual(d, kBack))
        return "back";
    if (Vector3::ApproxEqual(d, kRight))
        return "right";
    if (Vector3::ApproxEqual(d, kLeft))
        return "left";
    return Str(d);
}

// The quarter turn to the left that the line makes at the boundary.
Vector3 TurnLeft(Vector3 d) {
    if (Vector3::ApproxEqual(d, kForward))
        return kLeft;
    if (Vector3::ApproxEqual(d, kBack))
        return kRight;
    if (Vector3::ApproxEqual(d, kRight))
        return kForward;
    return kBack;
}

class LineGeometry : public MotionFixture {
  protected:
    // Lays `laid` against `conn` resting at P with direction D, the line holding `lineSize` tiles
    // (conn among them) before the laid one; returns the laid tile's table position.
    Vector3 Lay(Domino* laid, Domino* conn, Vector3 P, Vector3 D, bool connEndOfLine, size_t lineSize,
                int player = 0) {
        game->lineDominoes.clear();
        game->lineDominoes.push_back(conn);
        for (Domino* d : game->dominoes) {
            if (game->lineDominoes.size() >= lineSize) {
                break;
            }
            if (d != laid && d != conn) {
                game->lineDominoes.push_back(d);
            }
        }
        conn->transform()->SetPosition(P);
        conn->direction = D;
        conn->endOfLine = connEndOfLine;
        laid->direction = Vector3::zero();
        laid->endOfLine = false;
        game->playerIndex = player;
        game->targetDomino = laid;
        game->connectingDomino = conn;
        return game->GetLinePosition();
    }

    // A coordinate c along direction d such that c + dist, computed as the game does, lands exactly
    // on the boundary.
    float OnBoundary(Vector3 d, float dist) {
        const float sign = d.x + d.z;  // +1 or -1 for an axis direction
        const float target = sign * game->boundary;
        float c = target - sign * dist;
        for (int i = 0; i < 64 && c + sign * dist != target; ++i) {
            c = std::nextafter(c, c + sign * dist < target ? 1.0f : -1.0f);
        }
        EXPECT_EQ(c + sign * dist, target) << "no coordinate lands exactly on the boundary";
        return c;
    }
};

TEST_F(LineGeometry, TheFirstTileLiesAtTheCentreGrowingForwardAcrossTheLine) {
    StartPlay();
    game->targetDomino = T(6, 6);
    game->connectingDomino = nullptr;
    const Vector3 pos = game->GetLinePosition();
    EXPECT_EQ(pos, (Vector3{0, 0.0045f, 0})) << Str(pos);
    EXPECT_EQ(T(6, 6)->direction, kForward) << Str(T(6, 6)->direction);
    EXPECT_FALSE(T(6, 6)->endOfLine);
    const Quaternion rot = game->GetLineRotation();
    EXPECT_TRUE(SameRotation(rot, Quaternion::Euler(0, 90, 0))) << Str(rot);
    EXPECT_NEAR(std::fabs((rot * Vector3::forward()).x), 1.0f, 1e-6f) << "long axis along x: " << Str(rot);
}

// The second tile lies on the side of the player who lays it, 0.0375 from the opening double,
// and the double's other end then grows towards the other player; no turn test is made.
TEST_F(LineGeometry, TheSecondTileGoesToTheSideOfThePlayerWhoLaysIt) {
    struct Case {
        const char* name;
        int player;
        Vector3 pos, dir, firstDir;
    };
    const Case cases[] = {
        {"player 0", 0, {0, 0.0045f, -0.0375f}, kBack, kForward},
        {"player 1", 1, {0, 0.0045f, 0.0375f}, kForward, kBack},
    };
    StartPlay();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vector3 pos = Lay(T(6, 5), T(6, 6), {0, 0.0045f, 0}, kForward, false, 1, c.player);
        EXPECT_TRUE(Near(pos, c.pos, 1e-7f)) << "expected " << Str(c.pos) << " got " << Str(pos);
        EXPECT_EQ(DirName(T(6, 5)->direction), DirName(c.dir));
        EXPECT_EQ(DirName(T(6, 6)->direction), DirName(c.firstDir));
        EXPECT_FALSE(T(6, 5)->endOfLine);
    }
}

// A tile that is not a double joining one that is not a double: 0.05 straight on while the
// provisional centre is inside the boundary or exactly on it; strictly beyond it the line turns
// left and the tile forms a corner: 0.0125 along the old direction and 0.0375 along the new one.
TEST_F(LineGeometry, TheLineTurnsOnlyStrictlyBeyondTheBoundaryWithACornerOffset) {
    StartPlay();
    for (Vector3 D : {kForward, kBack, kRight, kLeft}) {
        for (bool beyond : {false, true}) {
            const float onBoundary = OnBoundary(D, 0.05f);
            const float along = beyond ? std::nextafter(onBoundary, onBoundary + (D.x + D.z)) : onBoundary;
            const Vector3 P = D.x != 0 ? Vector3{along, 0.0045f, 0.03f} : Vector3{0.03f, 0.0045f, along};
            SCOPED_TRACE(DirName(D) +
                         (beyond ? ", a hair beyond the boundary" : ", exactly on the boundary") + ", from " +
                         Str(P));
            const Vector3 pos = Lay(T(1, 2), T(3, 4), P, D, false, 4);
            const Vector3 N = beyond ? TurnLeft(D) : D;
            const Vector3 expected = beyond ? P + D * 0.0125f + N * 0.0375f : P + D * 0.05f;
            EXPECT_TRUE(Near(pos, expected, 1e-6f)) << "expected " << Str(expected) << " got " << Str(pos);
            EXPECT_EQ(DirName(T(1, 2)->direction), DirName(N));
            EXPECT_EQ(T(1, 2)->endOfLine, beyond);
            EXPECT_EQ(pos.y, 0.0045f) << "the height is the connecting tile's";
        }
    }
}

// Doubles lie crosswise, so a tile meeting a double sits 0.0375 from it; a double laid at a turn
// stays on the old axis and lies along the new direction, so the tile after it sits 0.05 out; a
// tile turning the corner at a double sits 0.05 from it along the new direction.
TEST_F(LineGeometry, DoublesChangeTheDistancesAndADoubleAtATurnStaysOnTheOldAxis) {
    struct Case {
        const char* name;
        int laidA, laidB, connA, connB;
        bool connEndOfLine;
        bool beyond;  // the provisional centre lies beyond the boundary
        float along;  // expected offset along the connecting tile's direction D
        float side;   // expected offset along the new direction N
        bool turns;
    };
    const Case cases[] = {
        {"a tile after a double, straight", 1, 2, 5, 5, false, false, 0.0375f, 0, false},
        {"a double after a tile, straight", 6, 6, 3, 4, false, false, 0.0375f, 0, false},
        {"a tile after a double laid at a turn", 1, 2, 5, 5, true, false, 0.05f, 0, false},
        {"a double after a double laid at a turn", 6, 6, 5, 5, true, false, 0.05f, 0, false},
        {"a tile turning the corner at a double", 1, 2, 5, 5, false, true, 0, 0.05f, true},
        {"a double at a turn", 6, 6, 3, 4, false, true, 0.0375f, 0, true},
    };
    StartPlay();
    for (const Case& c : cases) {
        for (Vector3 D : {kForward, kLeft}) {
            SCOPED_TRACE(std::string(c.name) + ", growing " + DirName(D));
            const float onBoundary = OnBoundary(D, 0.0375f);
            const float along =
                c.beyond ? onBoundary + 0.001f * (D.x + D.z) : onBoundary - 0.1f * (D.x + D.z);
            const Vector3 P = D.x != 0 ? Vector3{along, 0.0045f, 0.03f} : Vector3{0.03f, 0.0045f, along};
            Domino* laid = T(c.laidA, c.laidB);
            const Vector3 pos = Lay(laid, T(c.connA, c.connB), P, D, c.connEndOfLine, 5);
            const Vector3 N = c.turns ? TurnLeft(D) : D;
            const Vector3 expected = P + D * c.along + N * c.side;
            EXPECT_TRUE(Near(pos, expected, 1e-6f)) << "expected " << Str(expected) << " got " << Str(pos);
            EXPECT_EQ(DirName(laid->direction), DirName(N));
            EXPECT_EQ(laid->endOfLine, c.turns);
        }
    }
}

// A double lies with yaw 90 across a line along z and yaw 0 across a line along x, and a double
// laid at a turn the other way (along its new direction).
TEST_F(LineGeometry, ADoubleLiesAcrossTheLineExceptAtATurn) {
    struct Case {
        Vector3 dir;
        bool endOfLine;
        float yaw;
    };
    const Case cases[] = {
        {kForward, false, 90}, {kBack, false, 90}, {kForward, true, 0}, {kBack, true, 0},
        {kRight, false, 0},    {kLeft, false, 0},  {kRight, true, 90},  {kLeft, true, 90},
    };
    StartPlay();
    for (const Case& c : cases) {
        SCOPED_TRACE(DirName(c.dir) + (c.endOfLine ? ", at a turn" : ""));
        game->targetDomino = T(4, 4);
        T(4, 4)->direction = c.dir;
        T(4, 4)->endOfLine = c.endOfLine;
        const Quaternion rot = game->GetLineRotation();
        EXPECT_TRUE(SameRotation(rot, Quaternion::Euler(0, c.yaw, 0)))
            << "expected yaw " << c.yaw << " got " << Str(rot);
    }
}

// A tile that is not a double lies face up along the line; its top half points back at the tile
// it joined when its top matched, and away from it when its bottom matched.
TEST_F(LineGeometry, ATileLiesAlongTheLineWithItsJoinedHalfTowardsTheLine) {
    StartPlay();
    for (Vector3 D : {kForward, kBack, kRight, kLeft}) {
        for (bool topLinked : {false, true}) {
            SCOPED_TRACE(DirName(D) + (topLinked ? ", top joined" : ", bottom joined"));
            game->targetDomino = T(2, 5);
            T(2, 5)->direction = D;
            T(2, 5)->endOfLine = false;
            T(2, 5)->topLinked = topLinked;
            const Quaternion rot = game->GetLineRotation();
            const Vector3 topHalf = rot * Vector3::forward();
            const Vector3 expected = topLinked ? -D : D;
            EXPECT_TRUE(Near(topHalf, expected, 1e-5f))
                << "top half " << Str(topHalf) << " expected " << Str(expected) << " rotation " << Str(rot);
            EXPECT_TRUE(Near(rot * Vector3::up(), Vector3::up(), 1e-5f)) << "face up: " << Str(rot);
        }
    }
    T(2, 5)->topLinked = false;
}

}  // namespace
}  // namespace Motion
