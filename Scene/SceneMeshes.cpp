/*
 * Builds the vertex and index lists of the scene's solid shapes from numbers alone. Two generators
 * do most of the work: RoundedFace bends a sampled grid around one side of a box, and Lathe spins
 * a profile about the y axis. The functions outside the inner namespace combine them, and
 * CapsuleMesh also turns its lathe to lie between two points. Parts are appended to one growing
 * mesh, so the indices of each part must be offset by the vertices already there.
 */
#include "Scene/SceneMeshes.h"

#include <algorithm>
#include <cmath>

namespace Scene {

using Engine::Quaternion;
using Engine::Vector3;

namespace {

// White with alpha 0 by default. Only the table's rim and floor set alpha to 255, together with
// colours of their own.
struct Rgba {
    uint8_t r = 255, g = 255, b = 255, a = 0;
};

uint32_t Add(MeshData& m, Vector3 p, Vector3 n, float u, float v, Rgba c) {
    m.vertices.push_back({{p.x, p.y, p.z}, {n.x, n.y, n.z}, {u, v}, {c.r, c.g, c.b, c.a}});
    return static_cast<uint32_t>(m.vertices.size() - 1);
}

// The corners must come in order around the edge, since both triangles share the diagonal from a
// to c.
void Quad(MeshData& m, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    m.indices.insert(m.indices.end(), {a, b, c, a, c, d});
}

// Sample coordinates across one face of a rounded box of half size h and edge radius r: flat in
// the middle, and `steps` samples over each rounded band, spaced so the normals turn evenly.
std::vector<float> BandSamples(float h, float r, int steps) {
    // With h = 10, r = 1 and 3 steps the samples are -10, -9.58, -9.27, -9, 9, 9.27, 9.58 and 10.
    // The offsets are r times the tangent of 0, 15, 30 and 45 degrees, so each step turns the
    // normal by 15 degrees.
    std::vector<float> s;
    const float inner = h - r;
    for (int k = steps; k >= 0; --k) {
        s.push_back(-inner -
                    r * std::tan(Engine::kPi / 4 * static_cast<float>(k) / static_cast<float>(steps)));
    }
    for (int k = 0; k <= steps; ++k) {
        s.push_back(inner +
                    r * std::tan(Engine::kPi / 4 * static_cast<float>(k) / static_cast<float>(steps)));
    }
    return s;
}

// One face (axis 0 x, 1 y, 2 z; sign +-1) of a rounded box centred at the origin.
void RoundedFace(MeshData& m, Vector3 half, float r, int axis, float sign, Rgba color, const Quaternion& rot,
                 Vector3 center, bool faceUv) {
    // The other two axes follow in cyclic order: for axis 1, u runs along z and v along x.
    const int ua = (axis + 1) % 3, va = (axis + 2) % 3;
    const float h[3] = {half.x, half.y, half.z};
    const std::vector<float> us = BandSamples(h[ua], r, 3), vs = BandSamples(h[va], r, 3);
    const uint32_t base = static_cast<uint32_t>(m.vertices.size());
    for (float v : vs) {
        for (float u : us) {
            float p[3];
            p[axis] = sign * h[axis];
            p[ua] = u;
            p[va] = v;
            float inner[3], d[3];
            for (int i = 0; i < 3; ++i) {
                // Pulls the point back to an inner box that is smaller by r on each side. r must
                // not exceed any half size, or the clamp's bounds would cross.
                inner[i] = std::clamp(p[i], -(h[i] - r), h[i] - r);
                d[i] = p[i] - inner[i];
            }
            // The face's own axis always adds r to d, so for r above 0 the normal has a direction.
            // It points straight out in the middle and tilts 45 degrees at an edge, where the
            // neighbouring face has the same points and normals, which closes the seam.
            Vector3 n = Vector3{d[0], d[1], d[2]}.normalized();
            Vector3 pos = Vector3{inner[0], inner[1], inner[2]} + n * r;
            // Measured before the rotation, so the picture follows the box's own x and z. Without
            // faceUv all vertices share the picture's middle point.
            const float tu = faceUv ? pos.x / (2 * half.x) + 0.5f : 0.5f;
            const float tv = faceUv ? pos.z / (2 * half.z) + 0.5f : 0.5f;
            Add(m, center + rot * pos, rot * n, tu, tv, color);
        }
    }
    const uint32_t nu = static_cast<uint32_t>(us.size());
    for (uint32_t j = 0; j + 1 < vs.size(); ++j) {
        for (uint32_t i = 0; i + 1 < nu; ++i) {
            // Both signs use the same corner order, so the winding does not tell which side is
            // outside; the stored normals do.
            const uint32_t a = base + j * nu + i;
            Quad(m, a, a + 1, a + nu + 1, a + nu);
        }
    }
}

void RoundedBox(MeshData& m, Vector3 center, Vector3 half, float r, Rgba color,
                const Quaternion& rot = Quaternion::identity()) {
    for (int axis = 0; axis < 3; ++axis) {
        for (float sign : {1.0f, -1.0f}) {
            RoundedFace(m, half, r, axis, sign, color, rot, center, false);
        }
    }
}

// A surface of revolution about local +y: profile points (radius, height), `segments` around.
void Lathe(MeshData& m, const std::vector<std::pair<float, float>>& profile, int segments, Rgba color,
           float heightSign) {
    const uint32_t base = static_cast<uint32_t>(m.vertices.size());
    const size_t n = profile.size();
    // The last column repeats the first, so the joining loop below needs no wrap-around.
    for (int s = 0; s <= segments; ++s) {
        const float a = 2 * Engine::kPi * static_cast<float>(s) / static_cast<float>(segments);
        const float ca = std::cos(a), sa = std::sin(a);
        for (size_t i = 0; i < n; ++i) {
            const auto [r, y] = profile[i];
            // The profile's normal from its neighbours.
            const auto& p0 = profile[i == 0 ? 0 : i - 1];
            const auto& p1 = profile[i + 1 < n ? i + 1 : n - 1];
            const float dr = p1.first - p0.first, dy = p1.second - p0.second;
            // At right angles to the profile's direction of travel: a rising stretch faces
            // outwards and a falling one inwards. List an outer wall from bottom to top and the
            // inside of a hollow from top to bottom. heightSign mirrors the normal along with the
            // height.
            Vector3 normal = Vector3{dy * ca, -dr * heightSign, dy * sa}.normalized();
            // Neighbours at the same point give no direction, so the normal falls back to the
            // profile's up.
            if (normal.sqrMagnitude() == 0) {
                normal = {0, heightSign, 0};
            }
            Add(m, {r * ca, y * heightSign, r * sa}, normal, 0.5f, 0.5f, color);
        }
    }
    for (int s = 0; s < segments; ++s) {
        for (uint32_t i = 0; i + 1 < n; ++i) {
            const uint32_t a = base + static_cast<uint32_t>(s) * static_cast<uint32_t>(n) + i;
            Quad(m, a, a + 1, a + static_cast<uint32_t>(n) + 1, a + static_cast<uint32_t>(n));
        }
    }
}

}  // namespace

MeshData DominoMesh(float width, float thickness, float length) {
    MeshData m;
    const Vector3 half{width / 2, thickness / 2, length / 2};
    // The rounding only fits if the thickness is at least a fifth of the width.
    const float r = width * 0.1f;
    // The face with picture coordinates goes in alone before BeginSubmesh, so it can take a
    // different material from the plain back and sides that follow.
    RoundedFace(m, half, r, 1, 1, {}, Quaternion::identity(), {}, true);
    m.BeginSubmesh();
    const Rgba back{226, 220, 206, 0};  // the plain back, a little darker than the face
    RoundedFace(m, half, r, 1, -1, back, Quaternion::identity(), {}, false);
    for (int axis : {0, 2}) {
        for (float sign : {1.0f, -1.0f}) {
            RoundedFace(m, half, r, axis, sign, {}, Quaternion::identity(), {}, false);
        }
    }
    return m;
}

MeshData TableMesh(float half) {
    MeshData m;
    // Felt, its texture repeating every 1/6 of a unit.
    const Rgba felt{};
    // For half = 3 the coordinates run from -18 to 18, which is 36 repeats over 6 units.
    const float t = half * 6;
    const uint32_t a = Add(m, {-half, 0, -half}, {0, 1, 0}, -t, -t, felt);
    const uint32_t b = Add(m, {half, 0, -half}, {0, 1, 0}, t, -t, felt);
    const uint32_t c = Add(m, {half, 0, half}, {0, 1, 0}, t, t, felt);
    const uint32_t d = Add(m, {-half, 0, half}, {0, 1, 0}, -t, t, felt);
    Quad(m, a, b, c, d);
    // The wooden rim, and a dark floor below the table.
    const Rgba wood{92, 54, 30, 255};
    const float w = 0.07f, h = 0.016f;
    // The rim spans heights from -0.02 to 0.016, so it starts below the felt and stands a little
    // above it. These two bars are longer by w at each end to fill the corners; the other two fit
    // between them.
    RoundedBox(m, {0, h / 2 - 0.01f, -half - w / 2}, {half + w, h / 2 + 0.01f, w / 2}, 0.008f, wood);
    RoundedBox(m, {0, h / 2 - 0.01f, half + w / 2}, {half + w, h / 2 + 0.01f, w / 2}, 0.008f, wood);
    RoundedBox(m, {-half - w / 2, h / 2 - 0.01f, 0}, {w / 2, h / 2 + 0.01f, half}, 0.008f, wood);
    RoundedBox(m, {half + w / 2, h / 2 - 0.01f, 0}, {w / 2, h / 2 + 0.01f, half}, 0.008f, wood);
    const Rgba floor{26, 20, 17, 255};
    const float f = 6, y = -0.6f;
    // The four Add calls may run in any order, but each returns its own index, so the corners stay
    // right.
    Quad(m, Add(m, {-f, y, -f}, {0, 1, 0}, 0, 0, floor), Add(m, {f, y, -f}, {0, 1, 0}, 0, 0, floor),
         Add(m, {f, y, f}, {0, 1, 0}, 0, 0, floor), Add(m, {-f, y, f}, {0, 1, 0}, 0, 0, floor));
    return m;
}

MeshData RackMesh(float length) {
    MeshData m;
    const Rgba wood{};
    const float hx = length / 2;
    // The base the tiles stand on, a lip in front of them and a back that leans like the tiles.
    RoundedBox(m, {0, 0.009f, 0}, {hx, 0.009f, 0.034f}, 0.004f, wood);
    // The lip starts at height 0.015, inside the base whose top is at 0.018, so no gap shows
    // between them.
    RoundedBox(m, {0, 0.021f, -0.029f}, {hx, 0.006f, 0.005f}, 0.0025f, wood);
    const Quaternion lean = Quaternion::Euler(-40, 0, 0);
    const Vector3 tileY = lean * Vector3{0, 1, 0}, tileZ = lean * Vector3{0, 0, 1};
    // The offsets follow the leaning axes, so they turn with the angle. The plate's upper face
    // ends up 0.0085 - 0.004 = 0.0045 behind the point at height 0.0386, measured along tileY.
    const Vector3 c = Vector3{0, 0.0386f, 0} - tileY * 0.0085f - tileZ * 0.004f;
    RoundedBox(m, c, {hx, 0.004f, 0.022f}, 0.003f, wood, lean);
    return m;
}

MeshData CapsuleMesh(Vector3 from, Vector3 to, float radius, float radiusTo) {
    MeshData m;
    const Vector3 axis = to - from;
    const float len = axis.magnitude();
    // Coinciding ends give an empty mesh, which also avoids dividing by zero below.
    if (len <= 0) {
        return m;
    }
    // A lathe along local +y, then turned onto the axis.
    std::vector<std::pair<float, float>> profile;
    const int cap = 6;
    // The profile climbs from the bottom pole to the full radius at height 0, then from radiusTo
    // at height len to the top pole. Lathe joins the two caps with a straight or tapering wall.
    // The caps reach past both end points by their radii.
    for (int i = 0; i <= cap; ++i) {
        const float a = Engine::kPi / 2 * static_cast<float>(i) / cap;
        profile.push_back({radius * std::sin(a), -radius * std::cos(a)});
    }
    for (int i = 0; i <= cap; ++i) {
        const float a = Engine::kPi / 2 * static_cast<float>(i) / cap;
        profile.push_back({radiusTo * std::cos(a), len + radiusTo * std::sin(a)});
    }
    MeshData lathe;
    Lathe(lathe, profile, 16, {}, 1);
    const Vector3 dir = axis / len;
    // LookRotation needs an up direction that is not parallel to dir, so a steep axis takes x
    // instead of y.
    const Vector3 helper = std::fabs(dir.y) > 0.9f ? Vector3{1, 0, 0} : Vector3{0, 1, 0};
    // A rotation taking +y onto dir: LookRotation puts +z on its forward, so turn +y onto +z first.
    const Quaternion rot = Quaternion::LookRotation(dir, helper) * Quaternion::Euler(90, 0, 0);
    // Positions are turned and moved, normals only turned. The vertex order stays the same, so the
    // indices remain valid.
    for (Engine::Vertex& v : lathe.vertices) {
        const Vector3 p = from + rot * Vector3{v.position[0], v.position[1], v.position[2]};
        const Vector3 n = rot * Vector3{v.normal[0], v.normal[1], v.normal[2]};
        v = {{p.x, p.y, p.z}, {n.x, n.y, n.z}, {v.uv[0], v.uv[1]}, {255, 255, 255, 0}};
    }
    return lathe;
}

MeshData PalmMesh() {
    MeshData m;
    RoundedBox(m, {0, 0.012f, 0.008f}, {0.016f, 0.0065f, 0.022f}, 0.006f, {});
    // The wrist, where the forearm ends.
    RoundedBox(m, {0, 0.014f, -0.016f}, {0.012f, 0.0075f, 0.008f}, 0.006f, {});
    return m;
}

MeshData FingersMesh() {
    MeshData m;
    // The box runs from z -0.004 to 0.020, so the object's origin is near one end and a turn about
    // it swings the rest.
    RoundedBox(m, {0, 0.008f, 0.008f}, {0.0155f, 0.006f, 0.012f}, 0.0055f, {});
    return m;
}

MeshData ThumbMesh() {
    // The thumb slants down towards its tip, whose lowest point is 0.005 - 0.0045 = 0.0005 above
    // the object's origin.
    return CapsuleMesh({0, 0.01f, 0}, {0.009f, 0.005f, 0.016f}, 0.005f, 0.0045f);
}

MeshData TrophyMesh() {
    MeshData m;
    // Heights along the trophy's up, from the bottom of the base; centred on the object.
    const float shift = -0.065f;
    const Rgba gold{};
    // Goes up the stem and the outside of the cup to the rim at 0.123, then back down the inside
    // to the axis at 0.080. That falling part gives the bowl its inward normals.
    const std::vector<std::pair<float, float>> profile = {
        {0.0f, 0.014f},   {0.016f, 0.014f}, {0.012f, 0.018f}, {0.006f, 0.024f}, {0.005f, 0.040f},
        {0.010f, 0.045f}, {0.005f, 0.050f}, {0.006f, 0.056f}, {0.016f, 0.062f}, {0.028f, 0.072f},
        {0.036f, 0.086f}, {0.040f, 0.102f}, {0.042f, 0.118f}, {0.045f, 0.122f}, {0.040f, 0.123f},
        {0.036f, 0.110f}, {0.030f, 0.092f}, {0.0f, 0.080f}};
    std::vector<std::pair<float, float>> shifted;
    for (auto [r, h] : profile) {
        shifted.push_back({r, h + shift});
    }
    // Up is local -y.
    Lathe(m, shifted, 28, gold, -1);
    // The base fills heights 0 to 0.014, just where the profile starts. Flipped and shifted, that
    // is local y from 0.065 down to 0.051.
    RoundedBox(m, {0, -(0.007f + shift), 0}, {0.03f, 0.007f, 0.03f}, 0.003f, gold);
    // Two handles, each a bent pair of capsules.
    for (float side : {1.0f, -1.0f}) {
        // Both capsules end at out with the same radius, so their round caps fill the bend.
        const Vector3 top{0.040f * side, -(0.112f + shift), 0}, out{0.060f * side, -(0.100f + shift), 0},
            low{0.034f * side, -(0.080f + shift), 0};
        for (const MeshData& part :
             {CapsuleMesh(top, out, 0.0042f, 0.0042f), CapsuleMesh(out, low, 0.0042f, 0.004f)}) {
            // Each capsule's indices start at 0, so the vertex count must be read before its
            // vertices are appended.
            const uint32_t base = static_cast<uint32_t>(m.vertices.size());
            m.vertices.insert(m.vertices.end(), part.vertices.begin(), part.vertices.end());
            for (uint32_t i : part.indices) {
                m.indices.push_back(base + i);
            }
        }
    }
    return m;
}

}  // namespace Scene
