/*
 * Renders the scene's depth as the key light sees it into a square texture, which the lit shader
 * then compares against. Init makes the program, the depth texture and a framebuffer around it;
 * Draw refills the texture from the draw list's shadow batches. Draw leaves its own framebuffer
 * and viewport set, so the caller must set both again before drawing anything else.
 */
#include "Platform/Gles/ShadowMap.h"

#include "Platform/Gles/Shaders.h"

namespace Gles {

bool ShadowMap::Init(std::string* error) {
    program_ = Program(Shaders::kShadowVertex, Shaders::kShadowFragment, error);
    if (!program_) {
        return false;
    }
    uViewProj_ = glGetUniformLocation(program_, "uLightViewProj");
    uModels_ = glGetUniformLocation(program_, "uModels");
    // The caller owns the bound framebuffer, which need not be 0, so it is put back below on
    // success and failure alike.
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, kSize, kSize, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
                 nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // sampler2DShadow needs compare mode: a look-up yields 1 where the given depth is no greater
    // than the stored one, and linear filtering may blend neighbouring results.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, texture_, 0);
    const GLenum none = GL_NONE;
    glDrawBuffers(1, &none);
    glReadBuffer(GL_NONE);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    if (!complete) {
        *error = "the driver cannot render the shadow map";
        // What was made so far stays in the fields for Release to delete.
        return false;
    }
    return true;
}

void ShadowMap::Release() {
    if (texture_) {
        glDeleteTextures(1, &texture_);
    }
    if (fbo_) {
        glDeleteFramebuffers(1, &fbo_);
    }
    if (program_) {
        glDeleteProgram(program_);
    }
    program_ = fbo_ = texture_ = 0;
}

void ShadowMap::Draw(const DrawList& list, const Mat4& lightViewProj, int* drawCalls) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glViewport(0, 0, kSize, kSize);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // Pushes stored depths away from the light, more on steep slopes, so that surfaces do not
    // shadow themselves.
    glPolygonOffset(1.5f, 3.0f);
    glUseProgram(program_);
    glUniformMatrix4fv(uViewProj_, 1, GL_FALSE, lightViewProj.m.data());
    for (const Batch& b : list.shadowBatches) {
        const auto n = static_cast<GLsizei>(b.instances);
        // A batch is a run in the shared instance array: start 40 with 10 instances loads models
        // 40 to 49 into uModels 0 to 9. A batch may hold at most kMaxInstances.
        glUniformMatrix4fv(uModels_, n, GL_FALSE, list.shadowInstances.models[b.start].m.data());
        glBindVertexArray(b.mesh->vao);
        glDrawElementsInstanced(GL_TRIANGLES, b.count, GL_UNSIGNED_INT, nullptr, n);
        ++*drawCalls;
    }
    glDisable(GL_POLYGON_OFFSET_FILL);
}

}  // namespace Gles
