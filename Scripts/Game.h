// The game controller: owns all game state, the 28 tiles and the references to every presentation
// object. Split over several files by concern (state and deal, line rules, turn cycle, end of game,
// computer opponent, table layout, arm transfers, frame driver, menu, messages, online moves).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Engine/Behaviour.h"
#include "Engine/Components.h"
#include "Engine/Math.h"
#include "Engine/Routine.h"
#include "Scripts/Domino.h"

class MyNetworkManager;

// Watches a game from outside (traces, tests); every hook is optional.
struct GameObserver {
    virtual ~GameObserver() = default;
    // Called as a choice enters DominoSelected, before it takes effect. `offered` lists the tiles
    // the choice was made from.
    virtual void OnSelect(Domino* /*tile*/, const char* /*phase*/, const std::vector<Domino*>& /*offered*/) {}
    virtual void OnDealStarted(bool /*redeal*/) {}
    virtual void OnPlacementDone(Domino* /*tile*/) {}
    virtual void OnGameFinished(int /*winner*/) {}
    // An emoji starts to show on display `display` (0 this device's own player, 1 the other's).
    virtual void OnEmojiShown(int /*display*/, int /*emojiIndex*/) {}
    // A tap's ray reached the table or a tile at `point` (world), before any tile is chosen by it.
    virtual void OnTapHit(Engine::Vector3 /*point*/) {}
};

class Game : public Engine::Behaviour {
  public:
    enum class GameMode { onePlayer = 0, twoPlayer = 1, multiPlayer = 2 };
    static constexpr int kTileCount = 28;
    static constexpr int kHandSize = 7;  // tiles each player picks in the deal
    // Where tiles wait out of sight, under the table top, while no game is on.
    static constexpr Engine::Vector3 kPutAway{0, -0.1f, 0};
    // CSS pixels around a selectable tile's centre on the screen within which a tap that misses
    // every tile's own reach still takes it (half of a 48-pixel touch target).
    static constexpr float kTouchRadius = 24;

    // --- Tiles and presentation objects, given by the scene ---
    std::array<Domino*, kTileCount> dominoes{};
    std::array<Engine::Animator*, 2> armAnim{};
    std::array<Engine::Transform*, 2> hand{};
    std::array<Engine::Transform*, 2> forearm{};
    std::array<Engine::Transform*, 2> arm{};
    Engine::TextLabel* playerName = nullptr;
    Engine::TextLabel* messageText = nullptr;
    Engine::TextLabel* showJoinCodeLabel = nullptr;
    Engine::TextLabel* showJoinCode = nullptr;
    Engine::Transform* cam = nullptr;
    Engine::Transform* trophy = nullptr;
    Engine::Image* screen = nullptr;
    Engine::Image* winnerBack = nullptr;
    Engine::Image* nextPlayerBack = nullptr;
    Engine::Image* nameBack = nullptr;
    Engine::Image* loadingIndicator = nullptr;
    Engine::Image* audioButton = nullptr;
    Engine::SceneObject* nextButton = nullptr;
    Engine::SceneObject* backButton = nullptr;
    Engine::SceneObject* playButton = nullptr;
    Engine::SceneObject* player1Name = nullptr;
    Engine::SceneObject* player2Name = nullptr;
    Engine::SceneObject* messageBox = nullptr;
    Engine::SceneObject* privacyButton = nullptr;
    Engine::SceneObject* joinCodeBox = nullptr;
    Engine::SceneObject* privacyOptionsButton = nullptr;
    std::vector<Engine::SceneObject*> optionButtons;
    Engine::RectTransform* joinCodePanel = nullptr;
    Engine::InputField* codeInputText = nullptr;
    Engine::Transform* dominoSound = nullptr;
    std::vector<const Engine::Sprite*> loadingSprites;
    std::vector<const Engine::Sprite*> audioSprites;
    std::vector<const Engine::Sprite*> playButtonSprites;
    const Engine::Sprite* errorSprite = nullptr;
    const Engine::Sprite* attentionSprite = nullptr;
    MyNetworkManager* networkManager = nullptr;
    std::vector<Engine::RectTransform*> emojiButtons;
    std::array<Engine::RectTransform*, 2> emoji{};
    std::vector<const Engine::Sprite*> emojiSprites;
    const Engine::Font* arial = nullptr;

    // --- Game state ---
    int playerIndex = 0;
    int loadingCounter = 0;
    std::array<Engine::Vector3, 2> refPos{Engine::Vector3{0, 0.0386f, -0.2811f},
                                          Engine::Vector3{0, 0.0386f, 0.2811f}};
    std::array<Engine::Vector3, 2> rackPosOffset{Engine::Vector3{0.327f, 0.0378f, -0.191f},
                                                 Engine::Vector3{-0.327f, 0.0378f, 0.191f}};
    std::array<Engine::Vector3, 2> armIdlePos{Engine::Vector3{0.325f, 0.036f, -0.75f},
                                              Engine::Vector3{-0.325f, 0.036f, 0.75f}};
    float selectionTimer = 0;
    float armPosTimer = 1;
    float rotateDominoTimer = 0;
    float dominoRotateFrom = 0;
    float tapTimer = 0;
    float loadingTimer = 0;
    bool showSelection = true;
    bool moveArm = false;
    bool rotateDomino = false;
    bool rotateDomino2 = false;
    bool selectFirstDominoes = true;
    bool pickFromBoneYard = false;
    bool optionShown = false;
    bool showTrophy = false;
    bool isMenu = true;
    bool waitingNext = false;
    bool gameFinished = true;
    bool loading = false;
    Engine::Vector3 armPosFrom{};
    Engine::Vector3 armPosTo{};
    Domino* targetDomino = nullptr;
    Domino* connectingDomino = nullptr;
    Engine::Quaternion dominoFromRot{0, 0, 0, 0};
    Engine::Quaternion dominoToRot{0, 0, 0, 0};
    Engine::Quaternion forearmRotFrom{0, 0, 0, 0};
    Engine::Quaternion forearmRotTo{0, 0, 0, 0};
    std::array<std::string, 2> playerNames{};
    std::array<std::vector<Domino*>, 2> playerDominoes{};
    std::vector<Domino*> boneYard;
    std::vector<Domino*> lineDominoes;
    std::array<Engine::Quaternion, 2> dominoRackRot{Engine::Quaternion::Euler(-40, 0, 0),
                                                    Engine::Quaternion::Euler(40, 360, 0)};
    Engine::Color blue{0, 0.47f, 1, 1};
    Engine::Color orange{1, 0.55f, 0, 1};
    Engine::Color highlightColor{0, 0, 0, 0};
    float boundary = 0.195f;
    Engine::AudioSource* pickupFromTable = nullptr;
    Engine::AudioSource* pickupFromRack = nullptr;
    Engine::AudioSource* placeOnTable = nullptr;
    Engine::AudioSource* placeOnRack = nullptr;
    Engine::AudioSource* winSound = nullptr;
    Engine::AudioSource* emojiSound = nullptr;
    std::vector<Engine::Vector3> multiplayerDominoPositions;  // empty: none
    std::vector<float> multiplayerDominoRotations;            // empty: none
    std::array<int, 2> emojiState{2, 2};
    std::array<float, 2> emojiTimer{1, 1};
    GameMode gameMode = GameMode::onePlayer;
    bool isLan = false;

    GameObserver* observer = nullptr;
    // Called as a player passes (no tile of theirs fits and the boneyard is empty), before the turn
    // switches: for the notice that says so. It must not change the game.
    std::function<void(int player)> onPass;
    // Online: the link to the other device is down and being resumed; no choice is taken meanwhile.
    bool peerAway = false;

    // --- State and deal ---
    void ResetGame();
    void SetupPlayer(int index);

    // --- Line ends and legal moves ---
    std::vector<Domino*> GetEndDominoes() const;
    std::array<int, 2> GetEndNumbers(const std::vector<Domino*>& endDominoes) const;
    std::vector<Domino*> GetValidDominoesForPlayer(int player) const;
    // Whether GetValidDominoesForPlayer(player) would list any tile.
    bool HasValidDomino(int player) const;
    static bool IsDouble(const Domino* d);
    static Domino* GetHighestDouble(const std::vector<Domino*>& dominoList);
    std::vector<Domino*> GetDominosLeftOnTable() const;
    // The first step of PlaceDownDomino: the end targetDomino joins. False when the choice is left
    // to the player, the computer (which then makes it at once) or the other device.
    bool ChooseConnectingDomino();
    // The link update when targetDomino joins connectingDomino, and appending it to the line.
    void JoinLine();

    // --- Turn cycle ---
    // Starts a game: ends whatever is left of the game before (a start under way included) and
    // runs the start (cover, fresh scatter, first offer) as a sequence of the new game.
    void StartGame();
    // Starts a timed sequence that belongs to the game on the table: the one place that starts
    // the game's transfers, computer moves, hand-overs, end-of-game display and delayed replays of
    // received moves. Leaving the game (Back, the other device leaving) or starting the next ends
    // every such sequence at once, without resuming it, so none of them can act on the menu or on
    // the next game. Anything a game does later than at once must be started here.
    void StartGameSequence(Engine::Routine routine);
    // How many sequences of the game on the table have not ended (none once it is left).
    size_t RunningGameSequences() const;
    void EnableSelection(Engine::Color color, const std::vector<Domino*>& dominoes2Enable);
    void DominoSelected(Domino* selectedDomino);
    void PickupDomino();
    void PlaceDownDomino(bool findConnectingDomino);
    void CheckValidDominoesForCurrentPlayer();
    Engine::Routine SwitchPlayer(bool noValidDominoes);
    void ShowNextButton();
    void NextButtonPressed();
    bool IsServer() const;
    bool IsComputersTurn() const;
    bool IsNotMultiplayerOpponentTurn() const;

    // --- End of game ---
    void GameFinished(int winningPlayer);
    Engine::Routine DelayShowBackButton();

    // --- Computer opponent ---
    Engine::Routine DoComputerMove(bool highestDouble, bool pickFromBoneYard,
                                   std::vector<Domino*> validDominoes);
    std::array<int, 7> GetOccurencesOfNumbers() const;
    bool ComputerHasNumber(int number) const;

    // --- Line-of-play geometry ---
    Engine::Vector3 SetTargetDirectionAndPosition(float dist);
    // Table position and direction of targetDomino joining connectingDomino; writes direction and endOfLine.
    Engine::Vector3 GetLinePosition();
    // Rotation of targetDomino lying on the line, from its direction, endOfLine and topLinked.
    Engine::Quaternion GetLineRotation() const;

    // --- Racks and boneyard ---
    Engine::Vector3 GetRackPos(int index) const;
    Engine::Vector3 GetNextRackPos();
    static int Round(float a);
    std::vector<Engine::Vector3> ArrangePositions();
    static bool IsNearOtherObjects(int index, const std::vector<Engine::Vector3>& newDominoPositions);
    void SetupBoneYard();

    // --- Arm and tile transfer ---
    void MoveArm(Engine::Vector3 posTo, float angleTo);
    void MoveArmToTablePosition(Engine::Vector3 pos);
    void RotateDominoToRotation(Engine::Quaternion to);
    void ReleaseDomino();
    void PlaySound(Engine::AudioSource* sound);
    static Engine::Vector3 EaseInOutSine(Engine::Vector3 start, Engine::Vector3 end, float value);
    static float EaseInOutSine(float start, float end, float value);
    // The ease in parts, for several values eased at the same point of one curve: the curve at
    // `value` (one cosine), and a value eased by it.
    static float EaseInOutSineCurve(float value);
    static float EaseInOutSineBy(float start, float end, float curve);
    static Engine::Vector3 EaseInOutSineBy(Engine::Vector3 start, Engine::Vector3 end, float curve);
    static float easeInBack(float start, float end, float value);
    static float easeOutBack(float start, float end, float value);
    Engine::Routine PickupDomino2();
    Engine::Routine PlaceDownDomino2();

    // --- Frame driver ---
    void Update() override;
    void LateUpdate() override;
    // An arm travel or a tile turn is under way.
    bool IsAnimating() const override;
    // The loading icon turns in the menu; in a game the highlight blinks, the trophy swings and
    // the idle arm fidgets, so a game's screen always moves.
    bool IsShowingMotion() const override { return isMenu ? loading || IsAnimating() : true; }
    void SetDominoColor(Domino* d, Engine::Color c, Engine::Color c2);
    void SetCam(int index);

    // --- Start-up and menu ---
    void Start() override;
    void OptionPressed(int option);
    void PlayButtonPressed();
    void BackButtonPressed();
    void AudioButtonPressed(bool toggle);
    void NameInputChanged(Engine::InputField* input);
    bool IsMenu() const { return isMenu; }
    bool GameFinished() const { return gameFinished; }
    bool IsMultiplayerGame() const { return gameMode == GameMode::multiPlayer; }

    // --- Messages, join code and emojis ---
    void SetMessage(const std::string& message);
    void ShowMultiPlayerError(const std::string& s);
    void ShowNoConnection();
    void LeaveGame(const std::string& message);
    void ShowJoinCode(const std::string& joinCode);
    void ShowCodePanel(bool show);
    void CodeButtonPressed(const std::string& s);
    void EmojiButtonPressed(int index);
    void ShowEmoji(int player, int emojiIndex);
    // Online: the message box says the link is being resumed; the game takes no choice until it
    // is hidden again.
    void ShowAwayMessage(const std::string& message);
    void HideAwayMessage();

    // --- Online moves ---
    // Deals the host's scatter and starts the game; false (logged, nothing changed) for a text that
    // is no scatter of the 28 tiles.
    bool StartMultiplayerGame(const std::string& startPositions);
    // A move of the other device: replayed at once when this device waits for that device's
    // choice and no earlier move is still waiting; otherwise it waits its turn.
    void RecievedMultiplayerMove(const std::string& moveString);
    // Replays `d` once every move received before it has been replayed and the game waits for the
    // other device's choice (its turn, the arm at rest), testing every 0.05 s.
    Engine::Routine DelayRecievedMultiplayerMove(Domino* d);
    int GetDominoIndex(const Domino* selectedDomino) const;
    // Online: the tiles the other device may choose from now, the same offer a player of this
    // device would be shown (empty while the choice is this device's or nobody's).
    const std::vector<Domino*>& OtherDevicesOffer() const { return otherDeviceOffer_; }
    // This device's own player is offered a choice in an online game.
    bool LocalChoiceOffered() const;
    // Ends what is left of the online match's own state on this device: the away notice, the emoji
    // displays and their timers, the received moves still waiting. Leaving calls it.
    void ResetOnlineState();

  private:
    Engine::Routine StartGameRoutine();
    // Ends the game on the table at once: its sequences end, arm and tile motion stops, nothing is
    // selectable, the end-of-game display and the hand-over panel go, and the cover clears. What
    // stays on the table lies where it was.
    void StopGame();
    // Takes the last game's tiles and arms off the table (Back to the menu).
    void ClearTable();
    // Parts of the turn cycle that run when a transfer ends.
    Engine::Routine EndOfPickup();
    void EndOfPlacement();
    void NextSelectionAfterPick();
    Domino* ComputerChooseEnd();
    Engine::Routine FadeCover(float alpha);
    // The two-player hand-over panel, waited on a quarter second at a time until Next is pressed.
    Engine::Routine HandOver();
    void SetPlayButtonSprite(int index);
    void HideMessageBox();
    void ShowEmojiOptions(bool show);
    void HideEmojis();
    bool HandHas(int player, const Domino* d) const;
    static void Remove(std::vector<Domino*>& list, const Domino* d);

    // The owner of the game's sequences in the scheduler (only its address is used).
    char sequenceOwner_ = 0;

    // Online: the turn cycle stands where it would offer tiles, but the choice is the other
    // device's. Set only there, cleared by every choice.
    void AwaitOtherDevicesChoice(std::vector<Domino*> offer);
    bool OtherDevicesChoiceDue() const;
    // Replays a received choice if it is among the tiles offered to the other device; otherwise
    // the match ends as broken by the other device and nothing of the choice is applied.
    void ReplayOtherDevicesChoice(Domino* d);
    // The other device did what its game cannot offer: no more of its moves are replayed, and the
    // match ends at the start of the next frame (never inside the sequence that found it).
    void OtherDeviceBrokeRules(const std::string& what);
    bool otherDeviceChoiceDue_ = false;
    bool rulesBroken_ = false;
    std::vector<Domino*> otherDeviceOffer_;
    // Received moves are numbered as they arrive and replayed strictly in that order.
    uint64_t movesReceived_ = 0;
    uint64_t movesReplayed_ = 0;
    std::string lastWaitingMove_;  // the text of the latest move that had to wait, for the log
    static constexpr uint64_t kMaxWaitingMoves = 64;

    // The tiles a computer choice was made from; reported to the observer with the choice.
    std::vector<Domino*> computerOffer_;
    bool computerChoosing_ = false;
};
