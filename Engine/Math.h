// Vector, quaternion and colour types in the table frame: y up, left-handed (a positive turn
// about +y takes +z towards +x), Euler angles in degrees applied about z, then x, then y.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace Engine {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kDeg2Rad = kPi / 180.0f;
constexpr float kRad2Deg = 180.0f / kPi;

struct Vector2 {
    float x = 0, y = 0;
    constexpr Vector2() = default;
    constexpr Vector2(float x_, float y_) : x(x_), y(y_) {}
    friend constexpr Vector2 operator+(Vector2 a, Vector2 b) { return {a.x + b.x, a.y + b.y}; }
    friend constexpr Vector2 operator-(Vector2 a, Vector2 b) { return {a.x - b.x, a.y - b.y}; }
    friend constexpr Vector2 operator*(Vector2 a, float s) { return {a.x * s, a.y * s}; }
    friend constexpr bool operator==(Vector2 a, Vector2 b) { return a.x == b.x && a.y == b.y; }
};

struct Vector3 {
    float x = 0, y = 0, z = 0;
    constexpr Vector3() = default;
    constexpr Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    static constexpr Vector3 zero() { return {0, 0, 0}; }
    static constexpr Vector3 one() { return {1, 1, 1}; }
    static constexpr Vector3 up() { return {0, 1, 0}; }
    static constexpr Vector3 forward() { return {0, 0, 1}; }
    static constexpr Vector3 back() { return {0, 0, -1}; }
    static constexpr Vector3 right() { return {1, 0, 0}; }
    static constexpr Vector3 left() { return {-1, 0, 0}; }

    constexpr float sqrMagnitude() const { return x * x + y * y + z * z; }
    float magnitude() const { return std::sqrt(sqrMagnitude()); }
    Vector3 normalized() const;

    constexpr Vector3& operator+=(Vector3 o) {
        x += o.x, y += o.y, z += o.z;
        return *this;
    }
    constexpr Vector3& operator-=(Vector3 o) {
        x -= o.x, y -= o.y, z -= o.z;
        return *this;
    }
    friend constexpr Vector3 operator+(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend constexpr Vector3 operator-(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend constexpr Vector3 operator-(Vector3 a) { return {-a.x, -a.y, -a.z}; }
    friend constexpr Vector3 operator*(Vector3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
    friend constexpr Vector3 operator*(float s, Vector3 a) { return {a.x * s, a.y * s, a.z * s}; }
    friend constexpr Vector3 operator/(Vector3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
    // Exact comparison; use ApproxEqual for directions.
    friend constexpr bool operator==(Vector3 a, Vector3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

    static constexpr float Dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    static constexpr Vector3 Cross(Vector3 a, Vector3 b) {
        return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    }
    static float Distance(Vector3 a, Vector3 b) { return (a - b).magnitude(); }
    static constexpr Vector3 Scale(Vector3 a, Vector3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
    static constexpr Vector3 LerpUnclamped(Vector3 a, Vector3 b, float t) { return a + (b - a) * t; }
    // Two vectors count as equal when the squared length of their difference is below 1e-10.
    static constexpr bool ApproxEqual(Vector3 a, Vector3 b) { return (a - b).sqrMagnitude() < 1e-10f; }
};

struct Quaternion {
    float x = 0, y = 0, z = 0, w = 1;
    constexpr Quaternion() = default;
    constexpr Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    static constexpr Quaternion identity() { return {0, 0, 0, 1}; }
    // Rotation by `degrees` about `axis` (any length but zero).
    static Quaternion AngleAxis(float degrees, Vector3 axis);
    // Euler angles in degrees, applied about z, then x, then y.
    static Quaternion Euler(float x, float y, float z);
    static Quaternion Euler(Vector3 e) { return Euler(e.x, e.y, e.z); }
    // Rotation whose local +z points along `forward` and whose local +y is as close to `up` as possible.
    static Quaternion LookRotation(Vector3 forward, Vector3 up = Vector3::up());
    static constexpr float Dot(Quaternion a, Quaternion b) {
        return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    }
    // Normalised linear blend along the shorter arc; t is clamped to [0, 1].
    static Quaternion Lerp(Quaternion a, Quaternion b, float t);
    static Quaternion Inverse(Quaternion q) { return {-q.x, -q.y, -q.z, q.w}; }
    // Angle in degrees between two rotations.
    static float Angle(Quaternion a, Quaternion b);

    Quaternion normalized() const;
    // Euler angles in degrees, each in [0, 360).
    Vector3 eulerAngles() const;

    friend constexpr Quaternion operator*(Quaternion a, Quaternion b) {
        return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
                a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
    }
    friend Vector3 operator*(Quaternion q, Vector3 v);
};

struct Color {
    float r = 0, g = 0, b = 0, a = 0;
    constexpr Color() = default;
    constexpr Color(float r_, float g_, float b_, float a_ = 1) : r(r_), g(g_), b(b_), a(a_) {}
    static constexpr Color white() { return {1, 1, 1, 1}; }
    static constexpr Color black() { return {0, 0, 0, 1}; }
    static constexpr Color red() { return {1, 0, 0, 1}; }
    static constexpr Color magenta() { return {1, 0, 1, 1}; }
    static constexpr Color clear() { return {0, 0, 0, 0}; }
    // x + (y - x) * t per channel, t clamped to [0, 1].
    static Color Lerp(Color x, Color y, float t);
    friend constexpr bool operator==(Color p, Color q) {
        return p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a;
    }
};

namespace Mathf {
inline float Clamp01(float v) {
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}
inline float Clamp(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}
// Rounds to the nearest whole number, halves away from zero.
inline int RoundToInt(float v) {
    return static_cast<int>(std::lround(v));
}
// The remainder of v / length, exact as std::fmod's, for a positive length: within one length
// of [0, length) it is one subtraction or none (exact then too), else std::fmod.
inline float Remainder(float v, float length) {
    if (length > 0 && v >= 0 && v < 2 * length) {
        return v < length ? v : v - length;
    }
    return std::fmod(v, length);
}
// Floating remainder with the sign of the divisor: Repeat(-30, 360) == 330.
inline float Repeat(float v, float length) {
    float r = Remainder(v, length);
    return r < 0 ? r + length : r;
}
}  // namespace Mathf

// Exactly the same bits (0 and -0 differ, as they may in what is worked out from them): a value
// set again unchanged need not be worked out again.
inline bool SameBits(float a, float b) {
    // memcpy rather than std::bit_cast, which the browser build's libc++ lacks.
    uint32_t x = 0;
    uint32_t y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}
inline bool SameBits(Vector3 a, Vector3 b) {
    return SameBits(a.x, b.x) && SameBits(a.y, b.y) && SameBits(a.z, b.z);
}
inline bool SameBits(Quaternion a, Quaternion b) {
    return SameBits(a.x, b.x) && SameBits(a.y, b.y) && SameBits(a.z, b.z) && SameBits(a.w, b.w);
}

std::string ToString(Vector3 v);
std::string ToString(Quaternion q);
std::string ToString(Color c);

}  // namespace Engine
