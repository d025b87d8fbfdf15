/*
 * Implements the rotation, colour and formatting functions that are too long for the header.
 * Rotations are built from half angles and expected to have unit length, which is why blends and
 * matrix conversions end by normalising. LookRotation and eulerAngles go through the elements of a
 * rotation matrix, in opposite directions.
 */
#include "Engine/Math.h"

#include <algorithm>
#include <cstdio>

namespace Engine {

Vector3 Vector3::normalized() const {
    float m = magnitude();
    // Below this length the direction is mostly rounding noise, so the result is exactly zero,
    // which LookRotation tests for.
    if (m < 1e-5f) {
        return zero();
    }
    return *this / m;
}

Quaternion Quaternion::AngleAxis(float degrees, Vector3 axis) {
    Vector3 n = axis.normalized();
    // 90 degrees about +y gives half = 45 degrees and the quaternion (0, 0.7071, 0, 0.7071).
    float half = degrees * kDeg2Rad * 0.5f;
    float s = std::sin(half);
    return {n.x * s, n.y * s, n.z * s, std::cos(half)};
}

Quaternion Quaternion::Euler(float x, float y, float z) {
    // q = qy * qx * qz: z is applied first, y last.
    float hx = x * kDeg2Rad * 0.5f, hy = y * kDeg2Rad * 0.5f, hz = z * kDeg2Rad * 0.5f;
    Quaternion qx{std::sin(hx), 0, 0, std::cos(hx)};
    Quaternion qy{0, std::sin(hy), 0, std::cos(hy)};
    Quaternion qz{0, 0, std::sin(hz), std::cos(hz)};
    return qy * qx * qz;
}

Quaternion Quaternion::normalized() const {
    float m = std::sqrt(Dot(*this, *this));
    if (m < 1e-12f) {
        return identity();
    }
    return {x / m, y / m, z / m, w / m};
}

Quaternion Quaternion::Lerp(Quaternion a, Quaternion b, float t) {
    t = Mathf::Clamp01(t);
    // q and -q are the same rotation; flipping b when the dot product is negative makes the blend
    // take the shorter arc.
    if (Dot(a, b) < 0) {
        b = {-b.x, -b.y, -b.z, -b.w};
    }
    Quaternion r{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
    // Blending shortens the quaternion: halfway from 0 to 90 degrees about y its length is about
    // 0.924 before this.
    return r.normalized();
}

float Quaternion::Angle(Quaternion a, Quaternion b) {
    // The absolute value treats q and -q as equal, and the cap keeps rounding from pushing acos
    // out of its domain. The result lies in 0 to 180.
    float d = std::min(std::fabs(Dot(a.normalized(), b.normalized())), 1.0f);
    return 2.0f * std::acos(d) * kRad2Deg;
}

Vector3 operator*(Quaternion q, Vector3 v) {
    // v' = v + 2w (u x v) + 2 u x (u x v), u = (x, y, z)
    Vector3 u{q.x, q.y, q.z};
    Vector3 t = Vector3::Cross(u, v) * 2.0f;
    // For 90 degrees about +y and v = (0, 0, 1), t is (1.414, 0, 0) and the sum is (1, 0, 0).
    return v + t * q.w + Vector3::Cross(u, t);
}

Quaternion Quaternion::LookRotation(Vector3 forward, Vector3 up) {
    Vector3 f = forward.normalized();
    if (f.sqrMagnitude() == 0) {
        return identity();
    }
    Vector3 r = Vector3::Cross(up, f);
    if (r.sqrMagnitude() < 1e-12f) {
        // Forward parallel to up: pick any right axis.
        r = Vector3::Cross(Vector3::right(), f);
        if (r.sqrMagnitude() < 1e-12f) {
            r = Vector3::Cross(Vector3::forward(), f);
        }
    }
    r = r.normalized();
    // f and r are perpendicular unit vectors, so u needs no normalising.
    Vector3 u = Vector3::Cross(f, r);
    // Columns of the rotation matrix are r, u, f.
    float m00 = r.x, m01 = u.x, m02 = f.x;
    float m10 = r.y, m11 = u.y, m12 = f.y;
    float m20 = r.z, m21 = u.z, m22 = f.z;
    float trace = m00 + m11 + m22;
    Quaternion q;
    // Each branch divides by four times the component it finds through the square root, chosen so
    // that the divisor stays well away from zero. Looking along -z with up +y gives a trace of -1
    // and m11 = 1, so the third branch runs with s = 4 and yields (0, 1, 0, 0).
    if (trace > 0) {
        float s = std::sqrt(trace + 1.0f) * 2.0f;
        q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
    } else if (m00 > m11 && m00 > m22) {
        float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
        q = {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
    } else if (m11 > m22) {
        float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
        q = {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
    } else {
        float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
        q = {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
    }
    return q.normalized();
}

Vector3 Quaternion::eulerAngles() const {
    // For R = Ry * Rx * Rz: m12 = -sin x, m02 = sin y cos x, m22 = cos y cos x,
    // m10 = cos x sin z, m11 = cos x cos z.
    Quaternion q = normalized();
    float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    float m00 = 1 - 2 * (yy + zz);
    float m02 = 2 * (xz + wy);
    float m10 = 2 * (xy + wz);
    float m11 = 1 - 2 * (xx + zz);
    float m12 = 2 * (yz - wx);
    float m20 = 2 * (xz - wy);
    float m22 = 1 - 2 * (xx + yy);
    // Rounding can carry the sine just past 1, where asin would give NaN.
    float sx = Mathf::Clamp(-m12, -1.0f, 1.0f);
    float ex, ey, ez;
    if (std::fabs(sx) < 0.99999f) {
        ex = std::asin(sx);
        ey = std::atan2(m02, m22);
        ez = std::atan2(m10, m11);
    } else {
        // Looking straight up or down: z folds into y.
        ex = sx > 0 ? kPi / 2 : -kPi / 2;
        // Here cos x is almost 0, so m02, m22, m10 and m11 no longer fix y and z. Only their
        // combination remains: Euler(90, 50, 20) comes back as about (90, 30, 0).
        ey = std::atan2(-m20, m00);
        ez = 0;
    }
    auto wrap = [](float rad) {
        float d = Mathf::Repeat(rad * kRad2Deg, 360.0f);
        // A tiny negative angle plus 360 can round to exactly 360, which must read as 0.
        return d >= 360.0f ? 0.0f : d;
    };
    return {wrap(ex), wrap(ey), wrap(ez)};
}

Color Color::Lerp(Color x, Color y, float t) {
    t = Mathf::Clamp01(t);
    return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}

std::string ToString(Vector3 v) {
    char buf[96];
    // snprintf cuts text that would overrun the buffer and still terminates it.
    std::snprintf(buf, sizeof buf, "(%.5f, %.5f, %.5f)", v.x, v.y, v.z);
    return buf;
}
std::string ToString(Quaternion q) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "(%.5f, %.5f, %.5f, %.5f)", q.x, q.y, q.z, q.w);
    return buf;
}
std::string ToString(Color c) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "RGBA(%.3f, %.3f, %.3f, %.3f)", c.r, c.g, c.b, c.a);
    return buf;
}

}  // namespace Engine
