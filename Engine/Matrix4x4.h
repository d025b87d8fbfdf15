// A 4 x 4 matrix, column-major as OpenGL takes it: the camera's view and projection, and the
// renderer's model transforms.
#pragma once

#include <array>
#include <cstddef>

#include "Engine/Math.h"

namespace Engine {

struct Matrix4x4 {
    std::array<float, 16> m{};

    static Matrix4x4 Identity();
    // Translation, rotation and scale, applied scale first.
    static Matrix4x4 TRS(Vector3 position, Quaternion rotation, Vector3 scale);
    // World to the local frame of a pose: the inverse of TRS(position, rotation, one).
    static Matrix4x4 WorldToLocal(Vector3 position, Quaternion rotation);

    float& at(int row, int col) { return m[static_cast<size_t>(col * 4 + row)]; }
    float at(int row, int col) const { return m[static_cast<size_t>(col * 4 + row)]; }

    friend Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b);
    // (x, y, z, 1) through the matrix, divided by the resulting w; `w` receives that w.
    Vector3 MultiplyPoint(Vector3 p, float* w = nullptr) const;
    // The inverse; false (and the identity) when the matrix is singular.
    bool Inverse(Matrix4x4* out) const;
};

static_assert(sizeof(Matrix4x4) == 16 * sizeof(float), "uploaded as arrays of exactly 16 floats");

}  // namespace Engine
