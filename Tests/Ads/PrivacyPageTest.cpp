// The privacy-policy page ships with the game's assets and double-six-services serves it at the
// address the privacy button opens.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Engine/BuildSettings.h"
#include "ServiceHarness.h"

namespace {

TEST(PrivacyPage, TheServicesServeTheShippedPage) {
    const std::filesystem::path assets = DS_ASSETS_DIR;
    ds::test::ServerProcess server({"--web-root", (assets / "web").string()});
    ASSERT_TRUE(server.Running()) << server.Log();
    const Engine::BuildSettings settings = Engine::BuildSettings::Load(assets / "settings.json");
    const std::string path = "/privacypolicy.html";
    ASSERT_TRUE(settings.ads.privacyPolicyUrl.ends_with(path)) << settings.ads.privacyPolicyUrl;

    const ds::test::HttpResult r = ds::test::Http(server.Port(), "GET", path);
    EXPECT_EQ(r.status, 200) << r.text;
    EXPECT_NE(r.headers.at("Content-Type").find("text/html"), std::string::npos);
    EXPECT_NE(r.text.find("<title>Double Six: privacy policy</title>"), std::string::npos);
}

}  // namespace
