// The message channel and the match protocol against a fake networking layer: payload layout and
// cut, the start of a match on both roles, moves, emojis, bad input from the other device, the
// other device leaving or going away.
#include <cmath>
#include <string>
#include <vector>

#include "Engine/ArabicShaper.h"
#include "Engine/NumberText.h"
#include "Scripts/LanguageHelper.h"
#include "Tests/Online/OnlineFixture.h"

namespace {

std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) {
        r += s;
    }
    return r;
}

class Protocol : public OnlineFixture {};

// A text is cut after the last whole character that fits its variant; the receiver reads what
// was sent.
TEST_F(Protocol, SentPayloadsAreCutAfterWholeCharacters) {
    struct Case {
        const char* name;
        std::string text;
        bool sixtyFour;
        std::string arrives;
    } cases[] = {
        {"61 ASCII", std::string(61, 'x'), true, std::string(61, 'x')},
        {"62 ASCII", std::string(62, 'x'), true, std::string(61, 'x')},
        {"31 two-byte", Repeat("\xC3\xA9", 31), true, Repeat("\xC3\xA9", 30)},
        {"empty", "", true, ""},
        {"509 ASCII", std::string(509, 'y'), false, std::string(509, 'y')},
        {"510 ASCII", std::string(510, 'y'), false, std::string(509, 'y')},
        {"255 two-byte", Repeat("\xD8\xB9", 255), false, Repeat("\xD8\xB9", 254)},
        {"three-byte across 509", std::string(508, 'y') + "\xE2\x82\xAC", false, std::string(508, 'y')},
    };
    fakeNet->listening = true;
    for (const auto& c : cases) {
        net->SendNetworkMessage("4", c.text, c.sixtyFour);
        Engine::FastBufferReader r(fakeNet->sent.back().bytes);
        EXPECT_EQ(MyNetworkManagerBase::GetMsgString(r, c.sixtyFour), c.arrives) << c.name;
        EXPECT_EQ(fakeNet->sent.back().bytes.size(), 4 + c.arrives.size()) << c.name;
    }
    net->SendNetworkMessage("4", "1,27", true);
    EXPECT_EQ(fakeNet->sent.back().bytes,
              (std::vector<uint8_t>{0x04, 0x00, 0x00, 0x00, 0x31, 0x2C, 0x32, 0x37}));
    EXPECT_EQ(fakeNet->sent.back().to, 0u);  // a joining device addresses the host
    fakeNet->listening = false;
    EXPECT_THROW(net->SendNetworkMessage("4", "1,27", true), Engine::OperationError);
}

TEST_F(Protocol, StartPositionsAlwaysFitTheLongMessage) {
    // The widest entries the grammar allows: 28 of "-0.21,-0.21,359.99" would be 531 characters.
    std::vector<float> xs(28, -0.21f), zs(28, -0.21f), yaws(28, 359.99f);
    const std::string worst = MyNetworkManager::BuildStartPositions(xs, zs, yaws);
    EXPECT_LE(worst.size(), 509u);
    EXPECT_EQ(worst.substr(0, 17), "-.21,-.21,359.99|");

    struct Number {
        float v;
        const char* text;
    } numbers[] = {{0.12f, ".12"},  {-0.05f, "-.05"},   {0.0f, ".00"},  {-0.004f, ".00"},
                   {3.77f, "3.77"}, {360.0f, "360.00"}, {0.21f, ".21"}, {8.049f, "8.05"}};
    for (const auto& n : numbers) {
        EXPECT_EQ(MyNetworkManager::TwoDecimals(n.v), n.text) << n.v;
        float back = 0;
        EXPECT_TRUE(Engine::ParseFloat(n.text, back)) << n.text;
    }

    // The joiner reads all 28 entries of the worst case: (X, 0.0045, Z) and YAW for tile i.
    JoinGame(worst);
    ASSERT_EQ(game->multiplayerDominoPositions.size(), 28u);
    for (size_t i = 0; i < 28; ++i) {
        EXPECT_NEAR(game->multiplayerDominoPositions[i].x, -0.21f, 1e-6f);
        EXPECT_NEAR(game->multiplayerDominoPositions[i].y, 0.0045f, 1e-6f);
        EXPECT_NEAR(game->multiplayerDominoRotations[i], 359.99f, 1e-3f);
    }
}

// The host's side of the start: "1" with its name when the joiner is in; on "2" the names, a fresh
// scatter read back from its own text, the game, and "3" with that text.
TEST_F(Protocol, HostStartsTheMatch) {
    HostGame();
    ASSERT_NE(LastSent("1"), nullptr);
    EXPECT_EQ(Text(*LastSent("1")), "Ann");
    ASSERT_NE(LastSent("3"), nullptr);
    const std::string text = Text(*LastSent("3"));
    EXPECT_LE(text.size(), 509u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '|'), 27);
    EXPECT_EQ(game->playerNames[0], "Ann");
    EXPECT_EQ(game->playerNames[1], "Ben");
    EXPECT_EQ(LastSent("3")->to, 5u);
    // Both devices lay the tiles at the two-decimal values of the text.
    for (size_t i = 0; i < 28; ++i) {
        const float x = game->multiplayerDominoPositions[i].x;
        EXPECT_NEAR(x * 100, std::round(x * 100), 1e-3f) << i;
    }
    EXPECT_FALSE(game->messageBox->activeSelf());
}

TEST_F(Protocol, JoinerAnswersWithItsName) {
    JoinGame(SomeStartText());
    ASSERT_NE(LastSent("2"), nullptr);
    EXPECT_EQ(Text(*LastSent("2")), "Ben");
    EXPECT_EQ(game->playerNames[0], "Ann");
    EXPECT_EQ(game->playerNames[1], "Ben");
}

TEST_F(Protocol, MissingNamesAreThisDevicesDefaults) {
    services->prefs().SetString("language", "de");
    services->localization().Load("de");
    net->StartProcess(true, "ABCDEF", false);
    loop->RunFor(0.1);
    ASSERT_TRUE(fakeNet->Deliver("1", Payload("")));
    EXPECT_EQ(Text(*LastSent("2")), "");
    EXPECT_EQ(net->player1NameString, LanguageHelper::GetTextValue("player 1"));
    EXPECT_EQ(net->player2NameString, LanguageHelper::GetTextValue("player 2"));
    EXPECT_NE(net->player1NameString, "Player 1");
}

// Moves: a device replays only the other player's choices, through DominoSelected.
TEST_F(Protocol, MovesOfTheOtherPlayerAreReplayed) {
    HostGame();
    ASSERT_TRUE(loop->RunUntil([&] { return game->dominoes[17]->isSelectable && !game->moveArm; }, 10));
    // Player 0's own choice coming back is ignored; the host's own tap is sent as "0,T".
    fakeNet->Deliver("4", Payload("0,17"));
    EXPECT_EQ(game->playerDominoes[0].size(), 0u);
    game->DominoSelected(game->dominoes[17]);
    ASSERT_NE(LastSent("4"), nullptr);
    EXPECT_EQ(Text(*LastSent("4")), "0,17");
    EXPECT_EQ(LastSent("4")->to, 5u);
}

TEST_F(Protocol, JoinerReplaysTheHostsPicksAfterTheArmRests) {
    JoinGame(SomeStartText());
    loop->RunFor(5);  // the start of the game is over; the host picks first
    fakeNet->Deliver("4", Payload("0,3"));
    EXPECT_TRUE(game->moveArm);
    fakeNet->Deliver("4", Payload("0,4"));  // arrives while the arm still carries tile 3
    ASSERT_TRUE(loop->RunUntil([&] { return game->playerDominoes[0].size() == 2; }, 10));
    EXPECT_EQ(game->playerDominoes[0][0], game->dominoes[3]);
    EXPECT_EQ(game->playerDominoes[0][1], game->dominoes[4]);
    // Nothing of the joiner's was sent for the host's picks.
    EXPECT_EQ(LastSent("4"), nullptr);
}

// The other device's moves are replayed in the order they came, each once this device waits for
// that player's choice, however early they arrive: during the start's cover, bunched after a
// resumed link, or a frame or two apart while the arm is busy.
struct ArrivalCase {
    const char* name;
    double before;   // seconds of play after the start before the first move arrives
    double between;  // seconds between the first move's arrival and the second's, growing by as
                     // much for each later one (0: all in one batch)
};

void PrintTo(const ArrivalCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceivedMoves : public Protocol, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(ReceivedMoves, AreReplayedInOrderWhenTheGameWaitsForThem) {
    const ArrivalCase& c = GetParam();
    JoinGame(SomeStartText());
    loop->RunFor(c.before);
    for (int tile : {3, 4, 5, 6}) {
        fakeNet->Deliver("4", Payload("0," + std::to_string(tile)));
        if (c.between > 0) {
            loop->RunFor(c.between * (tile - 2));
        }
    }
    ASSERT_TRUE(loop->RunUntil([&] { return game->playerDominoes[0].size() == 4 && !game->moveArm; }, 20));
    std::string got;
    for (Domino* d : game->playerDominoes[0]) {
        got += std::to_string(game->GetDominoIndex(d)) + " ";
    }
    EXPECT_EQ(got, "3 4 5 6 ");
    EXPECT_TRUE(game->playerDominoes[1].empty());
    loop->RunFor(1);
    EXPECT_EQ(game->playerDominoes[0].size(), 4u) << "nothing was replayed twice";
}

INSTANTIATE_TEST_SUITE_P(Protocol, ReceivedMoves,
                         ::testing::Values(ArrivalCase{"DuringTheStartsCoverInOneBatch", 0, 0},
                                           ArrivalCase{"DuringTheStartsCoverAFrameApart", 0, 1.0 / 60},
                                           ArrivalCase{"BunchedWhileTheHostsTurnWaits", 5, 0},
                                           ArrivalCase{"AFrameApart", 5, 1.0 / 60},
                                           ArrivalCase{"TwoFramesApart", 5, 2.0 / 60},
                                           ArrivalCase{"ATenthOfASecondApart", 5, 0.1}),
                         [](const ::testing::TestParamInfo<ArrivalCase>& i) { return i.param.name; });

// A peer that sends far more moves than a game has cannot make this device hold them all: the
// 65th waiting move ends the match as broken by the other device.
TEST_F(Protocol, AFloodOfWaitingMovesEndsTheMatch) {
    JoinGame(SomeStartText());
    Engine::LogCapture log;
    for (int i = 0; i < 70; ++i) {
        fakeNet->Deliver("4", Payload("0," + std::to_string(i % 28)));  // during the start's cover
    }
    EXPECT_EQ(log.Count(Engine::LogLevel::Error, "move refused"), 1);
    loop->RunFor(0.1);
    EXPECT_EQ(game->messageText->text, LanguageHelper::GetTextValue("broke the rules"));
    EXPECT_EQ(game->RunningGameSequences(), 0u);
    EXPECT_TRUE(game->playerDominoes[0].empty());
    EXPECT_EQ(fake->Count("removePlayer"), 1);
}

// The joiner opens: its opening double comes right behind its last pick, while the host still
// ends the deal. It is laid once the boneyard is laid out, and the boneyard holds the 14 tiles
// in no hand.
TEST_F(Protocol, AnOpeningThatArrivesWithTheLastPickWaitsForTheEndOfTheDeal) {
    HostGame();
    // The host picks 0-1 to 0-6 and 1-2 (no double), the joiner 1-3 to 1-6, 2-3, 2-4 and 6-6.
    for (int tile : {1, 2, 3, 4, 5, 6, 8}) {
        ASSERT_TRUE(
            loop->RunUntil([&] { return game->dominoes[static_cast<size_t>(tile)]->isSelectable; }, 20))
            << tile;
        game->DominoSelected(game->dominoes[static_cast<size_t>(tile)]);
    }
    const std::vector<int> joiner{9, 10, 11, 12, 15, 16, 27};
    for (size_t i = 0; i + 1 < joiner.size(); ++i) {
        ASSERT_TRUE(loop->RunUntil([&] { return game->playerIndex == 1 && !game->moveArm; }, 20));
        fakeNet->Deliver("4", Payload("1," + std::to_string(joiner[i])));
        ASSERT_TRUE(loop->RunUntil([&] { return game->playerDominoes[1].size() == i + 1; }, 20));
    }
    ASSERT_TRUE(loop->RunUntil([&] { return !game->moveArm; }, 20));
    fakeNet->Deliver("4", Payload("1,27"));
    fakeNet->Deliver("4", Payload("1,27"));  // the opening: 6-6 again, from the hand to the line
    ASSERT_TRUE(loop->RunUntil([&] { return game->lineDominoes.size() == 1 && !game->moveArm; }, 20));
    EXPECT_EQ(game->lineDominoes[0], game->dominoes[27]);
    EXPECT_EQ(game->boneYard.size(), 14u);
    EXPECT_EQ(std::count(game->boneYard.begin(), game->boneYard.end(), game->dominoes[27]), 0);
    EXPECT_EQ(game->playerDominoes[1].size(), 6u);
}

// Bad input from the other device is refused with a logged reason. A game message that cannot
// be read ends the match (the games could no longer be in step); an emoji does not.
TEST_F(Protocol, BadInputIsRefusedAndLogged) {
    struct Case {
        const char* name;
        std::string msg;
        std::vector<uint8_t> bytes;
        std::string logged;
        bool ends;
    } cases[] = {
        {"count over the short capacity", "4", {62, 0, 0, 0, '1', ',', '2'}, "message 4 refused", true},
        {"count over the bytes present", "4", {9, 0, 0, 0, '1', ',', '2'}, "message 4 refused", true},
        {"negative count", "5", {0xff, 0xff, 0xff, 0xff}, "message 5 refused", false},
        {"no count at all", "4", {1}, "message 4 refused", true},
        {"long count over 509", "3", {0xfe, 0x01, 0, 0}, "message 3 refused", true},
        {"move without a comma", "4", Payload("0 3"), "move refused", true},
        {"move with a tile of 28", "4", Payload("0,28"), "move refused", true},
        {"move with a tile of -1", "4", Payload("0,-1"), "move refused", true},
        {"move of player 2", "4", Payload("2,3"), "move refused", true},
        {"move of words", "4", Payload("a,b"), "move refused", true},
        {"emoji outside the images", "5", Payload("99"), "emoji 99 refused", false},
        {"emoji not a number", "5", Payload("nan"), "emoji refused", false},
        {"start text once the game runs", "3", Payload(SomeStartText()), "message 3 refused", true},
        {"name to the joiner's wrong role", "2", Payload("X"), "message 2 refused", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JoinGame(SomeStartText());
        loop->RunFor(5);  // the start of the game is over; the host picks first
        Engine::LogCapture log;
        fakeNet->Deliver(c.msg, c.bytes);
        loop->RunFor(0.1);
        EXPECT_TRUE(log.Contains(c.logged));
        EXPECT_EQ(game->playerDominoes[0].size(), 0u);
        if (c.ends) {
            EXPECT_TRUE(game->gameFinished);
            EXPECT_EQ(game->messageText->text, LanguageHelper::GetTextValue("broke the rules"));
        } else {
            fakeNet->Deliver("4", Payload("0,3"));  // the game goes on
            EXPECT_TRUE(loop->RunUntil([&] { return game->playerDominoes[0].size() == 1; }, 10));
        }
        game->BackButtonPressed();
        loop->RunFor(0.1);
    }
}

TEST_F(Protocol, StartTextsOutsideTheGrammarAreRefused) {
    const std::string good = SomeStartText();
    std::string nonFinite = good;
    nonFinite.replace(0, nonFinite.find(','), "inf");
    std::string offTable = good;
    offTable.replace(0, offTable.find(','), "5.00");
    const std::string shortText = good.substr(0, good.rfind('|'));
    const char* texts[] = {"", "x", "1,2,3", nonFinite.c_str(), offTable.c_str(), shortText.c_str()};
    SetName("Ben");
    for (const char* t : texts) {
        net->StartProcess(true, "ABCDEF", false);
        loop->RunFor(0.1);
        ASSERT_TRUE(fakeNet->Deliver("1", Payload("Ann")));
        Engine::LogCapture log;
        fakeNet->Deliver("3", Payload(t));
        loop->RunFor(0.5);
        EXPECT_TRUE(game->isMenu) << t;
        EXPECT_TRUE(log.Contains("start positions refused")) << t;
        EXPECT_EQ(game->messageText->text, LanguageHelper::GetTextValue("broke the rules")) << t;
        EXPECT_EQ(game->loadingIndicator->sprite, game->errorSprite) << t;
        game->BackButtonPressed();
    }
}

TEST_F(Protocol, EmojisBothWays) {
    HostGame();
    game->EmojiButtonPressed(3);  // the third image: index 2
    ASSERT_NE(LastSent("5"), nullptr);
    EXPECT_EQ(Text(*LastSent("5")), "2");
    EXPECT_EQ(game->emojiState[0], 0);
    fakeNet->Deliver("5", Payload("4"));
    EXPECT_EQ(game->emojiState[1], 0);
    EXPECT_EQ(game->emoji[1]->gameObject()->GetComponent<Engine::Image>()->sprite, game->emojiSprites[4]);
}

// The other device leaving during a game shows its name and the text of "left the game"; after
// the game's end, or on the menu, a disconnection shows nothing.
TEST_F(Protocol, OpponentLeaving) {
    HostGame();
    fakeNet->OnClientDisconnectCallback.Raise(5);
    loop->RunFor(0.1);
    EXPECT_EQ(game->messageText->text, "Ben left the game");
    EXPECT_TRUE(game->messageBox->activeSelf());
    EXPECT_TRUE(game->gameFinished);
    EXPECT_EQ(fake->Count("deleteLobby"), 1);

    game->messageText->text = "";
    fakeNet->OnClientDisconnectCallback.Raise(5);
    EXPECT_EQ(game->messageText->text, "");
}

TEST_F(Protocol, HostLeavingSeenByTheJoiner) {
    JoinGame(SomeStartText());
    fakeNet->OnClientDisconnectCallback.Raise(0);
    EXPECT_EQ(game->messageText->text, "Ann left the game");
    loop->RunFor(0.1);
    EXPECT_EQ(fake->Count("removePlayer"), 1);
}

// In Arabic and Persian the name and the text are shaped as one line: the same as shaping the
// whole text at once, not two pieces each reversed on its own.
TEST_F(Protocol, LeftTheGameIsShapedAsAWhole) {
    const Engine::ArabicShaper shaper;
    const std::string arabicName = "\xD8\xB9\xD9\x84\xD9\x8A";  // a name in Arabic letters
    for (const char* language : {"ar", "fa"}) {
        services->prefs().SetString("language", language);
        ASSERT_TRUE(services->localization().Load(language));
        const std::string text = LanguageHelper::GetRawTextValue("left the game");
        const auto digits = std::string(language) == "fa" ? Engine::EasternDigits::Persian
                                                          : Engine::EasternDigits::ArabicIndic;
        for (const std::string& name : {std::string("Ben"), arabicName}) {
            const std::string whole = shaper.Shape(name + " " + text, false, true, digits);
            EXPECT_EQ(LanguageHelper::NameAndText(name, "left the game"), whole) << language << " " << name;
            // A name that was shaped as it was typed is placed as shaping the whole would place it.
            const std::string typed = shaper.Shape(name, false, true, digits);
            EXPECT_EQ(LanguageHelper::NameAndText(typed, "left the game"), whole)
                << language << " typed " << name;
        }
    }
    services->prefs().SetString("language", "en");
    EXPECT_EQ(LanguageHelper::NameAndText("Ben", "left the game"),
              "Ben " + LanguageHelper::GetRawTextValue("left the game"));
}

// While the other device is away the box says it will be back and the game takes no tap; the
// device that lost its own link says it is reconnecting; back, the box goes and the game goes on.
TEST_F(Protocol, PeerAwayAndBack) {
    HostGame();
    ASSERT_TRUE(loop->RunUntil([&] { return game->dominoes[17]->isSelectable && !game->moveArm; }, 10));
    for (bool own : {false, true}) {
        fakeNet->OnPeerAway.Raise(5, own);
        EXPECT_TRUE(game->messageBox->activeSelf());
        EXPECT_EQ(game->messageText->text,
                  LanguageHelper::GetTextValue(own ? "reconnecting" : "will be back shortly"));
        EXPECT_FALSE(game->messageText->text.empty());
        EXPECT_TRUE(game->peerAway);
        fakeNet->OnPeerBack.Raise(5);
        EXPECT_FALSE(game->messageBox->activeSelf());
        EXPECT_FALSE(game->peerAway);
    }
    // On the menu an away notice shows nothing.
    game->isMenu = true;
    fakeNet->OnPeerAway.Raise(5, false);
    EXPECT_FALSE(game->peerAway);
}

}  // namespace

namespace {
// This device's own link lost for good shows the no-connection text, not the other player leaving:
// as the end of a running game, and in the message box while waiting for the other player.
TEST_F(Protocol, OwnLinkLostShowsNoConnection) {
    HostGame();
    fakeNet->OnTransportFailure.Raise("the relay closed the connection");
    EXPECT_EQ(game->messageText->text, LanguageHelper::GetTextValue("no internet connection"));
    EXPECT_TRUE(game->gameFinished);
    loop->RunFor(0.1);
    EXPECT_EQ(fake->Count("deleteLobby"), 1);
}

TEST_F(Protocol, OwnLinkLostWhileWaiting) {
    game->OptionPressed(1);
    game->OptionPressed(4);
    game->PlayButtonPressed();
    loop->RunFor(0.1);
    ASSERT_EQ(game->messageText->text, LanguageHelper::GetTextValue("waiting for another player"));
    fakeNet->OnTransportFailure.Raise("going away");
    EXPECT_EQ(game->messageText->text, LanguageHelper::GetTextValue("no internet connection"));
    EXPECT_EQ(game->loadingIndicator->sprite, game->errorSprite);
}
}  // namespace

namespace {
// A networking layer that reports its own client's disconnection (the host's is id 0, a joiner's
// any other) has lost its own link: the no-connection text, not the other player leaving.
TEST_F(Protocol, DisconnectOfOwnClientIsTheLostConnection) {
    HostGame();
    fakeNet->OnClientDisconnectCallback.Raise(0);
    EXPECT_EQ(game->messageText->text, LanguageHelper::GetTextValue("no internet connection"));
}
}  // namespace
