// The renderer's GLSL ES 3.00 programs (WebGL 2 takes them unchanged).
#pragma once

namespace Gles::Shaders {

// Meshes are drawn instanced: one draw call takes up to this many objects of the same mesh and
// surface, each with its own transform, texture rectangle, colour and glow (uniform arrays
// indexed by gl_InstanceID; 32 keeps the lit vertex stage within the 256 uniform vectors that
// every OpenGL ES 3.0 driver offers).
inline constexpr int kMaxInstances = 32;

// The array length 32 is written out here and must change together with kMaxInstances. Each
// instance takes 4 vectors of matrix and 3 more, so 32 take 224, and the two shared matrices bring
// it to 232 of the 256. Dividing a model column by its squared length turns a scale of s into 1/s,
// which keeps normals upright on unevenly scaled meshes; a column of zero length would divide by
// zero. A texture rectangle is its offset in xy and its size in zw.
inline constexpr const char* kLitVertex = R"(#version 300 es
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUv;
layout(location = 3) in vec4 aColor;
uniform mat4 uModels[32];
uniform vec4 uUvRects[32];
uniform vec4 uColors[32];
uniform vec4 uEmissions[32];
uniform mat4 uViewProj;
uniform mat4 uLightViewProj;
out vec3 vWorld;
out vec3 vNormal;
out vec2 vUv;
out vec4 vColor;
out vec4 vShadow;
flat out vec4 vMainColor;
flat out vec4 vEmission;
void main() {
    mat4 model = uModels[gl_InstanceID];
    vec4 world = model * vec4(aPosition, 1.0);
    vWorld = world.xyz;
    // A rotation times a scale: the normals turn with the rotation and the inverse scale.
    mat3 m = mat3(model);
    mat3 normalMatrix = mat3(m[0] / dot(m[0], m[0]), m[1] / dot(m[1], m[1]), m[2] / dot(m[2], m[2]));
    vNormal = normalize(normalMatrix * aNormal);
    vec4 uvRect = uUvRects[gl_InstanceID];
    vUv = uvRect.xy + aUv * uvRect.zw;
    vColor = aColor;
    vMainColor = uColors[gl_InstanceID];
    vEmission = uEmissions[gl_InstanceID];
    // Offset along the normal before the shadow look-up, so lit faces do not shadow themselves.
    vShadow = uLightViewProj * vec4(vWorld + vNormal * 0.0012, 1.0);
    gl_Position = uViewProj * world;
}
)";

// Shadow() returns the lit share from 0 to 1, and a point outside the map counts as lit. It dims
// only the key light and its highlight; fill and ambient light remain. uKeyDir and uFillDir are
// not normalised here, so they must arrive as unit vectors pointing towards their lights. A vertex
// alpha of 1 drops the material's colour and tint and leaves vertex colour times texture. Emission
// whose largest channel is below 0.3 gives lit = 0 and is added at 1.35 times; at 0.5 the surface
// is scaled by 0.7, the emission by 0.55, and the edge term by 1.
inline constexpr const char* kLitFragment = R"(#version 300 es
precision highp float;
precision highp sampler2DShadow;
in vec3 vWorld;
in vec3 vNormal;
in vec2 vUv;
in vec4 vColor;
in vec4 vShadow;
flat in vec4 vMainColor;
flat in vec4 vEmission;
uniform vec3 uTint;
uniform vec3 uSurface;  // specular strength, shininess, metallic
uniform vec3 uCameraPos;
uniform vec3 uKeyDir;
uniform vec3 uKeyColor;
uniform vec3 uFillDir;
uniform vec3 uFillColor;
uniform vec3 uSky;
uniform vec3 uGround;
uniform float uShadowTexel;
uniform sampler2D uTexture;
uniform sampler2DShadow uShadowMap;
out vec4 outColor;

float Shadow() {
    vec3 p = vShadow.xyz / vShadow.w * 0.5 + 0.5;
    if (p.x <= 0.0 || p.x >= 1.0 || p.y <= 0.0 || p.y >= 1.0 || p.z >= 1.0) {
        return 1.0;
    }
    float sum = 0.0;
    // 3 x 3 taps, each a bilinear 2 x 2 comparison: soft edges a few texels wide.
    for (int y = -1; y <= 1; ++y) {
        for (int x = -1; x <= 1; ++x) {
            sum += texture(uShadowMap, vec3(p.xy + vec2(float(x), float(y)) * uShadowTexel * 1.5, p.z - 0.0008));
        }
    }
    return sum / 9.0;
}

void main() {
    vec3 n = normalize(vNormal);
    vec4 tex = texture(uTexture, vUv);
    vec3 base = mix(vMainColor.rgb * uTint, vec3(1.0), vColor.a) * vColor.rgb * tex.rgb;
    vec3 v = normalize(uCameraPos - vWorld);
    float shadow = Shadow();
    float key = max(dot(n, uKeyDir), 0.0) * shadow;
    float fill = max(dot(n, uFillDir), 0.0);
    vec3 ambient = mix(uGround, uSky, n.y * 0.5 + 0.5);
    vec3 h = normalize(uKeyDir + v);
    float specular = pow(max(dot(n, h), 0.0), uSurface.y) * uSurface.x * shadow;
    vec3 specColor = mix(vec3(1.0), base * 1.4, uSurface.z);
    // Metals mirror a warm room: a rim of light at grazing angles.
    float rim = pow(1.0 - max(dot(n, v), 0.0), 3.0) * uSurface.z;
    vec3 color = base * (uKeyColor * key + uFillColor * fill + ambient) * (1.0 - 0.55 * uSurface.z) +
                 specColor * specular * uKeyColor + base * rim * 0.8 + base * uSurface.z * 0.35 * ambient;
    // The highlight's glow (0.38 to 0.74 while it pulses) is told by more than its hue, for eyes
    // that lose red against green: the lit tile deepens as the glow grows and its edges light up
    // in a pale tint of the glow, a bright outline against the felt. Fainter emission (the
    // trophy's warmth) is only added.
    float glow = max(vEmission.r, max(vEmission.g, vEmission.b));
    float lit = glow * step(0.3, glow);
    float edge = smoothstep(0.35, 0.8, 1.0 - abs(dot(n, v)));
    color *= 1.0 - 0.6 * lit;
    color += vEmission.rgb * max(1.35 - 1.6 * lit, 0.0) + mix(vEmission.rgb, vec3(1.0), 0.6) * lit * edge * 2.0;
    outColor = vec4(color, vMainColor.a * tex.a);
}
)";

// Position sits at location 0 as in the lit program, so the same vertex arrays serve both. The
// model matrix is applied in the same way too, which keeps each shadow in step with its object.
// gl_InstanceID starts from 0 in every draw, so a batch's matrices must be loaded from the front
// of uModels.
inline constexpr const char* kShadowVertex = R"(#version 300 es
layout(location = 0) in vec3 aPosition;
uniform mat4 uLightViewProj;
uniform mat4 uModels[32];
void main() {
    gl_Position = uLightViewProj * (uModels[gl_InstanceID] * vec4(aPosition, 1.0));
}
)";

// The colour goes nowhere, because ShadowMap draws with no colour buffer; the depth that the
// rasteriser writes is the whole result.
inline constexpr const char* kShadowFragment = R"(#version 300 es
precision mediump float;
out vec4 outColor;
void main() {
    outColor = vec4(1.0);
}
)";

// A darkening towards the corners, drawn over the world with the blend dst * (1 - a).
inline constexpr const char* kVignetteVertex = R"(#version 300 es
out vec2 vPos;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)) * 2.0 - 1.0;
    vPos = p;
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

inline constexpr const char* kVignetteFragment = R"(#version 300 es
precision mediump float;
in vec2 vPos;
uniform vec2 uAspect;
out vec4 outColor;
void main() {
    float d = length(vPos * uAspect);
    outColor = vec4(0.0, 0.0, 0.0, smoothstep(0.75, 1.75, d) * 0.55);
}
)";

// The interface: rounded rectangles by distance (mode 0), icons (mode 1), glyphs (mode 2).
inline constexpr const char* kUiVertex = R"(#version 300 es
layout(location = 0) in vec2 aPosition;
layout(location = 1) in vec2 aUv;
layout(location = 2) in vec4 aColor;
layout(location = 3) in vec2 aLocal;
layout(location = 4) in vec4 aShape;  // half width, half height, corner radius, mode
uniform vec2 uScreen;
out vec2 vUv;
out vec4 vColor;
out vec2 vLocal;
out vec4 vShape;
void main() {
    vUv = aUv;
    vColor = aColor;
    vLocal = aLocal;
    vShape = aShape;
    gl_Position = vec4(aPosition / uScreen * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The mode comes as a float, hence the tests at 0.5 and 1.5; the corners of a shape must all carry
// the same one. For a rectangle, d is the signed distance to the rounded outline, negative inside,
// and alpha falls from 1 to 0 between d = -0.5 and 0.5. With half sizes 50 x 20 and radius 8, the
// point (50, 0) gives q = (8, -12), d = 0 and half the alpha. Icons are multiplied by the colour
// in all four channels, while a glyph's single channel scales only alpha.
inline constexpr const char* kUiFragment = R"(#version 300 es
precision mediump float;
in vec2 vUv;
in vec4 vColor;
in vec2 vLocal;
in vec4 vShape;
uniform sampler2D uIcons;
uniform sampler2D uGlyphs;
out vec4 outColor;
void main() {
    if (vShape.w < 0.5) {
        vec2 q = abs(vLocal) - vShape.xy + vShape.z;
        float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - vShape.z;
        outColor = vec4(vColor.rgb, vColor.a * clamp(0.5 - d, 0.0, 1.0));
    } else if (vShape.w < 1.5) {
        outColor = vColor * texture(uIcons, vUv);
    } else {
        outColor = vec4(vColor.rgb, vColor.a * texture(uGlyphs, vUv).r);
    }
}
)";

}  // namespace Gles::Shaders
