/*
 * Builds pose matrices, multiplies them, carries points through them and inverts them. Elements
 * sit at column * 4 + row and points are column vectors, so translation occupies m[12] to m[14].
 * Poses go through TRS, which WorldToLocal reuses with the inverted pose, while Inverse handles a
 * general matrix and reports failure. Nothing here keeps state between calls.
 */
#include "Engine/Matrix4x4.h"

#include <cmath>

namespace Engine {

// The array starts zeroed, so only the diagonal, every fifth element, needs setting.
Matrix4x4 Matrix4x4::Identity() {
    Matrix4x4 r;
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1;
    return r;
}

Matrix4x4 Matrix4x4::TRS(Vector3 p, Quaternion q, Vector3 s) {
    // Each column is the image of one local axis, scaled before it is rotated. With no rotation,
    // scale (2, 1, 1) and position (5, 0, 0), local (1, 0, 0) lands on (7, 0, 0).
    const Vector3 cols[3] = {q * Vector3{s.x, 0, 0}, q * Vector3{0, s.y, 0}, q * Vector3{0, 0, s.z}};
    // Starting from the identity supplies the bottom row 0, 0, 0, 1, which keeps w at 1 for
    // points.
    Matrix4x4 r = Identity();
    for (int c = 0; c < 3; ++c) {
        r.at(0, c) = cols[c].x;
        r.at(1, c) = cols[c].y;
        r.at(2, c) = cols[c].z;
    }
    r.at(0, 3) = p.x;
    r.at(1, 3) = p.y;
    r.at(2, 3) = p.z;
    return r;
}

Matrix4x4 Matrix4x4::WorldToLocal(Vector3 p, Quaternion q) {
    const Quaternion inv = Quaternion::Inverse(q);
    // Undoing q * v + p gives inv * v + inv * -p, so the negated position must be rotated too.
    // Quaternion::Inverse only negates x, y and z, so q must have unit length.
    return TRS(inv * -p, inv, {1, 1, 1});
}

// The product applies b first, then a. It is built in a separate matrix, so assigning it back to
// an operand is fine.
Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b) {
    Matrix4x4 r;
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            float s = 0;
            for (int k = 0; k < 4; ++k) {
                s += a.at(row, k) * b.at(k, c);
            }
            r.at(row, c) = s;
        }
    }
    return r;
}

Vector3 Matrix4x4::MultiplyPoint(Vector3 p, float* wOut) const {
    const float x = at(0, 0) * p.x + at(0, 1) * p.y + at(0, 2) * p.z + at(0, 3);
    const float y = at(1, 0) * p.x + at(1, 1) * p.y + at(1, 2) * p.z + at(1, 3);
    const float z = at(2, 0) * p.x + at(2, 1) * p.y + at(2, 2) * p.z + at(2, 3);
    const float w = at(3, 0) * p.x + at(3, 1) * p.y + at(3, 2) * p.z + at(3, 3);
    // The caller gets w before any division, so it can detect a zero or negative w.
    if (wOut) {
        *wOut = w;
    }
    // When w is 0 the undivided coordinates are returned instead of infinities.
    return w != 0 ? Vector3{x / w, y / w, z / w} : Vector3{x, y, z};
}

bool Matrix4x4::Inverse(Matrix4x4* out) const {
    // Cofactors in double precision: the projection's depth terms span several orders of magnitude.
    double a[16], inv[16];
    for (int i = 0; i < 16; ++i) {
        a[i] = m[static_cast<size_t>(i)];
    }
    // inv collects the cofactors already transposed, in the same layout as m; dividing them by the
    // determinant gives the inverse.
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
             a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
             a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
             a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
              a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
             a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
             a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
             a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
              a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
             a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
              a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
              a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
             a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
              a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
    // The first column times the first row of inv reuses finished cofactors. For a uniform scale
    // of 2, inv[0] is 4 and det is 8, so the inverse's first element is 0.5.
    const double det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    // Only a determinant of exactly zero, or one that is infinite or NaN, is rejected; a tiny one
    // still divides.
    if (det == 0 || !std::isfinite(det)) {
        *out = Identity();
        return false;
    }
    // The input was copied into a, so out may point to this same matrix.
    for (int i = 0; i < 16; ++i) {
        out->m[static_cast<size_t>(i)] = static_cast<float>(inv[i] / det);
    }
    return true;
}

}  // namespace Engine
