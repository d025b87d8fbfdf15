// The scene builder's helpers, shared by the parts that build the world and the screen layout.
#pragma once

#include <functional>
#include <string>

#include "Scene/DoubleSixScene.h"

namespace Scene {

using Engine::Color;
using Engine::SceneObject;
using Engine::Transform;
using Engine::Vector2;
using Engine::Vector3;

struct Builder {
    Engine::Runtime& rt;
    Built& built;
    SceneObject* canvas = nullptr;

    const Engine::Sprite* Sprite(std::string name) {
        built.sprites.push_back({std::move(name)});
        return &built.sprites.back();
    }

    SceneObject* Object(std::string name, Transform* parent, Vector3 localPos = {}) {
        SceneObject* o = rt.CreateObject(std::move(name), parent);
        o->transform()->SetLocalPosition(localPos);
        return o;
    }

    // A rectangle of the screen layout: anchor in fractions of the parent, position and size in
    // layout units (a 1280 x 720 reference screen; on a phone a unit is half a CSS pixel, so a touch
    // target is at least 96 units and a text at least 24).
    SceneObject* Widget(std::string name, SceneObject* parent, Vector2 anchor, Vector2 pos, Vector2 size) {
        SceneObject* o = rt.CreateObject(std::move(name), parent ? parent->transform() : nullptr);
        auto* rect = o->AddComponent<Engine::RectTransform>();
        rect->anchor = anchor;
        rect->anchoredPosition = pos;
        rect->sizeDelta = size;
        return o;
    }

    // Where `o` goes on an upright screen, narrower than the reference, instead.
    static void Upright(SceneObject* o, Vector2 anchor, Vector2 pos, Vector2 size) {
        o->GetComponent<Engine::RectTransform>()->upright =
            Engine::RectTransform::Placement{anchor, pos, size};
    }
    static void Upright(SceneObject* o, Vector2 pos, Vector2 size) { Upright(o, {0.5f, 0.5f}, pos, size); }

    Engine::Image* ImageOn(SceneObject* o, const Engine::Sprite* sprite, Color color = Color::white()) {
        auto* img = o->AddComponent<Engine::Image>();
        img->sprite = sprite;
        img->color = color;
        return img;
    }

    Engine::TextLabel* Label(std::string name, SceneObject* parent, Vector2 pos, Vector2 size, float fontSize,
                             Color color = Color::white()) {
        SceneObject* o = Widget(std::move(name), parent, {0.5f, 0.5f}, pos, size);
        auto* label = o->AddComponent<Engine::TextLabel>();
        label->fontSize = fontSize;
        label->color = color;
        label->font = &built.fonts.front();
        return label;
    }

    Engine::Button* ButtonOn(SceneObject* o, std::function<void()> onClick) {
        auto* b = o->AddComponent<Engine::Button>();
        b->onClick = std::move(onClick);
        return b;
    }

    // A button with a picture and an optional caption.
    SceneObject* PictureButton(std::string name, SceneObject* parent, Vector2 anchor, Vector2 pos,
                               Vector2 size, const Engine::Sprite* sprite, std::function<void()> onClick) {
        SceneObject* o = Widget(std::move(name), parent, anchor, pos, size);
        ImageOn(o, sprite);
        ButtonOn(o, std::move(onClick));
        return o;
    }

    // A box holding an entry field (its first child) with a text label and a placeholder label.
    Engine::InputField* InputBox(std::string name, SceneObject* parent, Vector2 pos, Vector2 size,
                                 SceneObject** box) {
        *box = Widget(name, parent, {0.5f, 0.5f}, pos, size);
        ImageOn(*box, Sprite("input-box"), Color{1, 1, 1, 0.9f});
        SceneObject* fieldObj = Widget(name + "Field", *box, {0.5f, 0.5f}, {0, 0}, size);
        auto* field = fieldObj->AddComponent<Engine::InputField>();
        field->textComponent = Label(name + "Text", fieldObj, {0, 0}, size, 30, Color::black());
        field->placeholder =
            Label(name + "Placeholder", fieldObj, {0, 0}, size, 30, Color{0.4f, 0.4f, 0.4f, 1});
        return field;
    }
};

void BuildTable(Builder& b);
void BuildRacks(Builder& b, Game* game);
void BuildTiles(Builder& b, Game* game);
void BuildArms(Builder& b, Game* game);
void BuildWorld(Builder& b, Game* game);
void BuildUi(Builder& b, Game* game);
// The prompts over a game and the menu's words; after the rest of the screen, under the consent
// and advert screens.
void BuildWords(Builder& b, Game* game);

}  // namespace Scene
