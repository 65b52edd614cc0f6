// The chat's record: its state and the methods that change it, split over
// the package's source files by area: model.cpp (construction, notices,
// close), dispatch.cpp (Update and the handlers), stream.cpp (the stream
// task, the timers and the small daemon reads), viewport.cpp (the history
// viewport and its cached rows), layout.cpp (the vertical split, the
// composer's size, held backspace and "$" skill mentions). Only the package's
// own files include this; tests and benchmarks reach the record through
// detail/probe.hpp.
#pragma once

#include <algorithm>
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "daemon/core/catalog.hpp"
#include "daemon/core/chat.hpp"
#include "daemon/core/page_values.hpp"
#include "daemon/core/run_status.hpp"
#include "daemon/core/session.hpp"
#include "daemon/sessions/folders.hpp"
#include "daemon/sessions/questions.hpp"
#include "daemon/stream/history.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "terminalui/command.hpp"
#include "terminalui/program.hpp"
#include "terminalui/style.hpp"
#include "terminalui/text_area.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/command_menu.hpp"
#include "tui/chat/detail/attachments.hpp"
#include "tui/chat/detail/clipboard_read.hpp"
#include "tui/chat/question_dock.hpp"
#include "tui/chat/side_question.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/ink.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/chrome/notices.hpp"
#include "tui/shared/terms_box.hpp"
#include "tui/transcript/burst.hpp"
#include "tui/transcript/history.hpp"
#include "tui/transcript/markdown.hpp"
#include "tui/transcript/renderer.hpp"
#include "tui/transcript/state.hpp"

namespace veltra::chat {

namespace detail {
class deliveryQueue;
class streamTask;
}  // namespace detail

// The terminal clipboard's timers: the mode probe (500 ms) and the read
// (30 s), for the request ID.
struct terminalClipboardProbeTimeoutMsg {
  std::string SessionID;
  std::string ID;
  int64_t Generation = 0;
};
struct terminalClipboardTimeoutMsg {
  std::string SessionID;
  std::string ID;
  int64_t Generation = 0;
};
// A picture pasted from a clipboard, or why not; neither error nor image:
// no picture was found and nothing is shown. transmit is the escape text
// that sends the thumbnail to the terminal, hint advice about graphics.
// The most pictures one prompt may refer to.
inline constexpr size_t kMostAttachments = 10;

struct ClipboardImagePastedMsg {
  Error Err;
  std::optional<daemon::ImageAttachment> Image;
  std::string SessionID;
  int64_t Generation = 0;
  std::optional<thumbnail> thumb;
  std::string transmit;
  std::string hint;
};

// Opening an artifact ended: an error, a notice, or an address to copy.
struct artifactOpenResult {
  Error Err;
  std::string Notice;
  std::string Copied;
};

// The end of a host sign-in, and a host that asks for one.
struct chatSignedInMsg {
  std::string SessionID;
  Error Err;
};
struct chatHostAuthMsg {
  std::string SessionID;
  int64_t Generation = 0;
  daemon::HostStatus Status;
};

// One drag-scroll tick of the timer generation gen.
struct dragScrollMsg {
  std::string SessionID;
  int64_t Generation = 0;
  int gen = 0;
};

// One element of the stream queue: an event, or a failure with whether the
// stream will be read again from scratch.
struct streamDelivery {
  std::shared_ptr<daemon::StreamEvent> Event;
  Error Err;
  bool Recovering = false;
  // A history that could not be read: the task retries as usual, and the
  // chat says so until it can be read.
  bool Retrying = false;
};

// A composer draft: its text and its picture and paste sets.
struct editDraft {
  std::string text;
  imageSet images;
  pasteSet pastes;
};
// One card of the chip strip above the composer.
struct chip {
  std::string title;
  std::string caption;
  std::vector<std::string> content;  // up to four styled rows
};
// The queued message open in the composer.
struct queuedEdit {
  std::string id;      // the input's identifier
  std::string loaded;  // the composer's text right after the message was loaded
  editDraft stash;     // the composer's draft when the first edit began
  Clock::duration lease{};
  bool saving = false;  // a save or a removal is in flight
};
// Two drafts as one: the texts that are not empty joined by a blank line,
// the second's attachments adopted after the first's.
editDraft joinDrafts(editDraft first, editDraft second);

// A pending host sign-in offer.
struct hostSignIn {
  std::string host;
  std::string controlPath;
  std::string notice;
  bool here = false;
};

// The history viewport: the visible rows and the pane's size.
struct pane {
  std::vector<std::string> rows;
  int width = 80;
  int height = 20;

  int Width() const { return width; }
  int Height() const { return height; }
  void SetWidth(int w) { width = w; }
  void SetHeight(int h) { height = h; }
  // Exactly height rows joined with line breaks: missing rows are empty,
  // rows beyond the height are left out.
  std::string View() const;
};

// The chat screen's vertical split.
struct chatLayout {
  int header = 0;      // rows above the transcript: the notices and 2
  int transcript = 1;  // rows of the transcript, at least 1
  int composerTop = 0;
  int composerHeight = 0;  // 0 while a panel takes the composer's place
  int menuTop = 0;
  int dock = 0;  // rows of the accessories and the input together
};

// Held backspace: a key held past 600 ms deletes a word per accepted repeat.
struct heldBackspace {
  std::optional<Clock::time_point> since, last, word;

  // 0 an ordinary backspace, 1 delete the word before the cursor, 2 swallow
  // this repeat.
  int press(Clock::time_point now);
};

// The rows one settled entry contributes, and how many of them come before
// its own body (a burst block, a separator, a name plate).
struct settledSpan {
  int rows = 0;
  int head = 0;
  friend bool operator==(const settledSpan&, const settledSpan&) = default;
};
// One entry's block in a rebuild. The rebuild cache keeps only its shape
// (how many rows, how many in the head, their bytes) and where its rows
// were held, which is all a rebuild needs of a block: the next rebuild takes
// a block's rows back from the held rows when they are still there as
// drawn, and renders the other held blocks again through the renderer's
// row memo.
struct settledBlock {
  std::vector<std::string> rows;
  int head = 0;
  int count = 0;  // rows, kept or not
  int64_t bytes = 0;
  // The block's first row counted from the first span's, and a seeded hash
  // of its rows, when the rebuild held them whole; at is -1 otherwise.
  int64_t at = -1;
  uint64_t held = 0;
  uint32_t pass = 0;  // the rebuild that last claimed it
  bool shapeOnly = false;
};
// The cache key of one entry's rendered block: a seeded 128-bit hash of its
// id, its prior speaker and time, and the run of burst members before it,
// so that the cache holds no copy of those texts. What every block of one
// rebuild shares is beside it (settledShapes).
struct settledKey {
  uint64_t low = 0, high = 0;
  friend bool operator==(const settledKey&, const settledKey&) = default;
};
struct settledKeyHash {
  size_t operator()(const settledKey& k) const noexcept { return static_cast<size_t>(k.low); }
};
// The rebuild cache: the blocks' shapes, and what they were all drawn
// under, held once for the whole cache rather than in every key.
struct settledShapes {
  std::string workspace;
  transcript::DisplayFlags flags;
  chrome::Ink ink;
  int epoch = 0, width = 0;
  uint32_t pass = 0;  // rebuilds that brought it up to date
  std::unordered_map<settledKey, settledBlock, settledKeyHash> blocks;
};
struct burstRowsKey {
  std::string workspace;
  transcript::DisplayFlags flags;
  int64_t entries = 0, evicted = 0, changes = 0;
  int epoch = 0, width = 0;
  friend bool operator==(const burstRowsKey&, const burstRowsKey&) = default;
};
// The open burst's entries merged as they came (openBurstRows).
struct growingBurst {
  transcript::burst merged;
  transcript::HistoryEntry first;
  bool openable = false;  // one of them is a tool call
  int64_t place = 0;      // the first one's index plus the evictions before it
  int64_t count = 0;      // how many are merged
  int64_t changes = 0;    // the history's Changes() when the first was merged
  transcript::DisplayFlags flags;
};
struct liveRowsKey {
  burstRowsKey burst;
  std::string text, kind;
  friend bool operator==(const liveRowsKey&, const liveRowsKey&) = default;
};
// The incremental render of the live block; shared by the copies of a chat.
struct liveRender {
  std::vector<std::string> rows;   // committed rows: head and completed lines
  std::vector<std::string> shown;  // rows plus the unfinished rest
  std::string line;                // rendered text not yet ended by a line break
  std::optional<chrome::Ink> ink;  // the palette the block was rendered with
  transcript::GrowingMarkdown blocks;
};
// The rows the view is composed of: the header, the settled rows, and what
// follows them (the open burst, the live block, progress, pending prompts).
// The settled rows are read in place from the chat's settledLines, not
// copied, since they are most of a long transcript; a copy of a frame (and
// a frame given its rows outright) holds every row itself, since the
// settledLines it read may move with the chat it was taken from.
class frameRows {
 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;
    iterator() = default;
    iterator(const frameRows* rows, size_t at)
        : rows_(rows), at_(static_cast<difference_type>(at)) {}
    reference operator*() const { return (*rows_)[static_cast<size_t>(at_)]; }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return *(*this + n); }
    iterator& operator++() { return ++at_, *this; }
    iterator operator++(int) {
      iterator was = *this;
      ++at_;
      return was;
    }
    iterator& operator--() { return --at_, *this; }
    iterator operator--(int) {
      iterator was = *this;
      --at_;
      return was;
    }
    iterator& operator+=(difference_type n) { return at_ += n, *this; }
    iterator& operator-=(difference_type n) { return at_ -= n, *this; }
    friend iterator operator+(iterator i, difference_type n) { return i += n; }
    friend iterator operator+(difference_type n, iterator i) { return i += n; }
    friend iterator operator-(iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) { return a.at_ - b.at_; }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.at_ <=> b.at_; }

   private:
    const frameRows* rows_ = nullptr;
    difference_type at_ = 0;
  };
  using const_iterator = iterator;
  using value_type = std::string;

  frameRows() = default;
  frameRows(std::vector<std::string> rows) : head_(std::move(rows)) {}  // NOLINT
  frameRows(std::initializer_list<std::string> rows) : head_(rows) {}
  frameRows(const frameRows& o) : head_(o.rows()) {}
  frameRows(frameRows&& o) : head_(o.settled_ ? o.rows() : std::move(o.head_)) {}
  frameRows& operator=(const frameRows& o) {
    if (this != &o) *this = o.rows();
    return *this;
  }
  frameRows& operator=(frameRows&& o) {
    if (this != &o) *this = o.settled_ ? o.rows() : std::move(o.head_);
    return *this;
  }
  frameRows& operator=(std::initializer_list<std::string> rows) {
    return *this = std::vector<std::string>(rows);
  }
  frameRows& operator=(std::vector<std::string> rows) {
    head_ = std::move(rows);
    settled_ = nullptr;
    tail_.clear();
    return *this;
  }

  // The header, the settled rows read in place from settled, then the tail.
  // The header is copied over the last one's rows, which keep their storage.
  void compose(const std::vector<std::string>& head, const std::vector<std::string>& settled,
               std::vector<std::string> tail) {
    head_ = head;
    settled_ = &settled;
    tail_ = std::move(tail);
  }
  // Rows from to end (end at most size()) copied over out's rows, one run
  // of rows per list that holds them, so that out's strings keep their
  // storage and no row is looked up one by one.
  void copyRange(size_t from, size_t end, std::vector<std::string>& out) const {
    out.resize(end - from);
    auto at = out.begin();
    auto run = [&](const std::vector<std::string>& part, size_t start) {
      const size_t a = std::clamp(from, start, start + part.size());
      const size_t b = std::clamp(end, start, start + part.size());
      at = std::copy(part.begin() + static_cast<std::ptrdiff_t>(a - start),
                     part.begin() + static_cast<std::ptrdiff_t>(b - start), at);
    };
    run(head_, 0);
    if (settled_) run(*settled_, head_.size());
    run(tail_, head_.size() + settledSize());
  }
  size_t size() const { return head_.size() + settledSize() + tail_.size(); }
  bool empty() const { return size() == 0; }
  const std::string& operator[](size_t i) const {
    if (i < head_.size()) return head_[i];
    i -= head_.size();
    if (i < settledSize()) return (*settled_)[i];
    return tail_[i - settledSize()];
  }
  // Changes to rows (tests draw frames of their own): the frame then holds
  // its rows itself. Named, so that no read of a row copies the frame.
  void replace(size_t i, std::string row) {
    own();
    head_[i] = std::move(row);
  }
  void push_back(std::string row) {
    own();
    head_.push_back(std::move(row));
  }
  const std::string& front() const { return (*this)[0]; }
  const std::string& back() const { return (*this)[size() - 1]; }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }
  // Every row, copied.
  std::vector<std::string> rows() const { return {begin(), end()}; }
  operator std::vector<std::string>() const { return rows(); }  // NOLINT
  friend bool operator==(const frameRows& a, const std::vector<std::string>& b) {
    return a.size() == b.size() && std::equal(b.begin(), b.end(), a.begin());
  }
  friend bool operator==(const frameRows& a, const frameRows& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  size_t settledSize() const { return settled_ ? settled_->size() : 0; }
  void own() {
    if (settled_) *this = rows();
  }
  std::vector<std::string> head_;  // every row when settled_ is null
  const std::vector<std::string>* settled_ = nullptr;
  std::vector<std::string> tail_;
};

// Hands the heap's free pages back to the system (malloc_trim under glibc;
// nothing elsewhere).
void releaseFreed();

// Where the top of the view lies in terms of entries.
struct scrollAnchor {
  std::string row;
  int entry = 0, burstStart = 0, offset = 0, length = 0, above = 0;
  bool valid = false, inHead = false, pastEnd = false;
};

// The viewport's header as last drawn and what it was drawn from: which
// header (0 for none), the evicted count its notice names, the style and
// the rail width.
struct drawnHeader {
  int kind = -1;
  int64_t evicted = 0;
  int rail = 0;
  terminalui::Style style;
  std::vector<std::string> rows;
};

// The mood name and tool call the animation seed was last drawn for.
struct moodStretch {
  std::string mood, call;
};

// The cached parts of the last drawn frame; shared by the copies of a chat.
struct sidebarBlock {
  std::vector<std::string> rows;
  std::vector<daemon::PageGlance> omitted;
  std::vector<std::string> column;
};
struct sidebarKey {
  std::vector<daemon::PageGlance> glances;  // titles and rows' ID, Text and Tone
  std::vector<daemon::PageRow> jobs;
  int width = 0, height = 0;
  bool same(const sidebarKey& o) const;
};
struct bodyKey {
  std::vector<std::string> rows, sidebar;
  int width = 0, height = 0;
  bool same(const bodyKey& o) const;
};
struct composerKey {
  std::string value, placeholder;
  int line = 0, col = 0, width = 0, textarea = 0, frame = 0;
  bool focused = false;
  bool same(const composerKey& o) const { return *this == o; }
  friend bool operator==(const composerKey&, const composerKey&) = default;
};
struct fileTarget;
class chatRecord;
struct frameCache {
  sidebarBlock sidebar;
  std::vector<std::string> body, composer;
  chrome::TranscriptFrame transcript;
  std::string content;
  sidebarKey sidebarKey_;
  bodyKey bodyKey_;
  composerKey composerKey_;
  // The footer row, laid out again only when its width, hints, status or
  // renderer change (laying out hints is the costliest part of a frame).
  std::string footer;
  struct footerKey {
    int width = 0;
    std::vector<chrome::Hint> hints;
    std::string status;
    const void* renderer = nullptr;
    friend bool operator==(const footerKey&, const footerKey&) = default;
  } footerKey_;
  // The status row as styled last: while a reply streams it stays the same
  // from frame to frame, and styling a row that holds styles already draws
  // it cell by cell.
  std::string status;
  struct statusKey {
    std::string line;
    bool failed = false;
    friend bool operator==(const statusKey&, const statusKey&) = default;
  } statusKey_;
  bool sidebarReady = false, bodyReady = false, composerReady = false, footerReady = false;
  bool statusReady = false;
  // How many rows the notices, the moved banner and the direnv question
  // take, for the layout that every refresh asks for: counted again only
  // when a text they are drawn from or the width changes.
  struct bannerCounts {
    int width = -1;
    std::string blocking;
    std::vector<chrome::Notice> notices;
    bool moved = false, pending = false, failed = false, direnv = false;
    std::string host, workspace, note;
    friend bool operator==(const bannerCounts&, const bannerCounts&) = default;
  } bannerKey_;
  int noticeCount = 0, movedCount = 0, direnvCount = 0;
  bool bannersReady = false;

  // The sidebar rows, omitted glances and column, rebuilt when its key
  // changed.
  const sidebarBlock& glances(const chatRecord& chat);
  void forgetComposer() { composerReady = false; }
};

// The chat's record: its state and the methods that change it, split over
// the package's source files. It is the chat package's own: the owner holds
// a ChatModel, which shows only what the owner uses, and tests and
// benchmarks reach the record through detail/probe.hpp.
class chatRecord {
 public:
  // ---- session facts ----
  std::string SessionID;
  std::string AgentName;
  std::string Workspace;
  std::string Host;
  std::string Model, Provider, Effort, CyberAccess;
  bool Fast = false;
  std::vector<daemon::PageGlance> Glances;
  std::shared_ptr<const daemon::SessionMoved> moved;
  std::shared_ptr<const daemon::SessionMovePending> movePending;
  std::string modelName, modelNameID, modelNameProfile;
  std::string effortDefault, effortDefaultSource, effortProfile;
  std::string hostHome, hostAsked;

  // ---- daemon access ----
  std::shared_ptr<daemon::ChatClient> client;
  // The clock the live redraw spacing and the stream task's reconnect waits
  // read; the program's timers read the program's own, which tests set to
  // the same manual clock. Null: the steady clock. Must outlive the chat.
  const terminalui::TimeSource* clock = nullptr;

  // ---- event stream and identity of replies ----
  Context streamCtx;
  std::function<void()> streamCancel;
  std::shared_ptr<detail::deliveryQueue> eventChan;
  std::shared_ptr<detail::streamTask> streamWorker;  // joined when the last copy goes
  int64_t Generation = 0;
  bool streamStopped = false;
  uint64_t statusRevision = 0;
  uint64_t statusPoll = 0;
  uint64_t copyStatusRevision = 0;

  // ---- transcript and rendered rows ----
  transcript::TranscriptState transcript;
  transcript::TranscriptRenderer Renderer;
  std::shared_ptr<transcript::BoundedHistory> History;
  std::vector<transcript::HistoryEntry> openingPreview;
  std::shared_ptr<settledShapes> settled;
  // Before settledLines, which it reads: a chat moved away moves its frame
  // (which then copies the rows it read) while those rows are still there.
  frameRows frameLines;
  std::vector<std::string> settledLines;
  std::vector<settledSpan> settledSpans;
  int settledOffset = 0;
  int droppedSettledLines = 0;
  // While reading far above the end: how many rows of the last spans are
  // not held below settledLines. They are rendered again when the view
  // comes near them or the view follows the end again.
  int droppedTailLines = 0;
  int64_t settledLinesBytes = 0;
  std::vector<int> userRows;
  bool rebuilding = false;
  std::vector<std::string> burstRows;
  std::optional<burstRowsKey> burstKey;
  std::optional<growingBurst> openBurst;
  int burstEpoch = 0;
  std::vector<std::string> liveRows;
  std::optional<liveRowsKey> liveKey;
  std::shared_ptr<liveRender> live;
  Clock::time_point liveDrawn{};
  Clock::duration liveInterval = std::chrono::milliseconds(120);
  bool liveDue = false;
  int64_t olderBefore = 0;
  bool olderMore = false;
  bool loadingOlder = false;
  drawnHeader viewportHeader;
  std::shared_ptr<frameCache> frame = std::make_shared<frameCache>();

  // ---- status, progress and animation ----
  daemon::AgentStatus Status;
  std::shared_ptr<const daemon::Usage> Usage;
  std::optional<int64_t> window;
  std::optional<std::string> windowModel;
  std::map<std::string, daemon::ToolProgress> progressByCallID;
  std::vector<std::string> progressOrder;
  std::string settledToolLabel, ThoughtProgressText;
  moodStretch stretch;
  int64_t moodSeed = 0;
  int ProgressFrame = 0;
  int64_t progressAt = 0;
  bool animationActive = false;
  bool blurred = false;
  bool TurnFailed = false, Stopping = false, Stopped = false, isSending = false;
  bool interruptDeferred = false, sentHere = false;

  // ---- composer and panels ----
  terminalui::TextArea TextArea;
  heldBackspace backspace;
  std::vector<PendingUserTurn> pendingUsers;
  std::map<std::string, pendingOperation> pendingContinuations;
  terminalClipboardRead terminalClipboard;  // a clipboard read through the terminal
  bool graphemes = false;
  std::vector<std::string> effortOptions, effortLevels;
  int effortSelected = 0;
  std::string effortDefaultChoice;
  std::shared_ptr<const hostSignIn> hostAuth;
  transcript::DisplayFlags Flags;

  // ---- layout and scrolling ----
  int Width = 0, Height = 0;
  int layoutSidebar = 0;
  pane Viewport;
  int scrollOffset = 0, scrollLimit = 0;
  bool Follow = true;

  // ---- notices and transient texts ----
  chrome::Notices Notices;
  std::string CopyStatus;
  std::string direnvAsk;
  std::string movedNote, moveStatus;
  bool movedFailed = false;

  // ---- construction and tear-down (model.cpp) ----
  // Ends the record's background work: forgets a terminal clipboard read
  // and cancels streamCtx, which ends the stream task and every waiting
  // daemon command of the chat. Closing again does nothing.
  void Close();
  void AddNotice(std::string_view text);
  void AddError(std::string_view text);
  // Empties the notices unless the stream has stopped for good.
  void ClearNotices();
  // The one error notice saying the session's history could not be read:
  // text replaces it; empty text removes it.
  static constexpr chrome::NoticeKind kUnreadableHistoryNotice = 1;
  void showUnreadableHistory(std::string_view text);
  // "blocked", "unknown", "working" or "idle" (ChatModel::Activity).
  std::string activity() const;

  // ---- dispatch (dispatch.cpp) ----
  // The only entry for messages; changes the record in place.
  terminalui::Cmd Update(const terminalui::Msg& msg);
  terminalui::Cmd update(const terminalui::Msg& msg);
  using handled = std::pair<terminalui::Cmd, bool>;
  handled handleBtwResult(const terminalui::Msg& msg);
  handled handleShellResult(const terminalui::Msg& msg);
  handled handleOperationResults(const terminalui::Msg& msg);
  handled handleQueueEdit(const terminalui::Msg& msg);
  handled handleInput(const terminalui::Msg& msg);
  handled handleSessionEventMsg(const terminalui::Msg& msg);
  handled handleStreamStateMsg(const terminalui::Msg& msg);
  handled handleChatMetadataMsg(const terminalui::Msg& msg);
  terminalui::Cmd updateComposer(const terminalui::Msg& msg);
  terminalui::Cmd handleStatusMsg(const ChatStatusMsg& msg);
  terminalui::Cmd handleStreamEventMsg(const ChatStreamEventMsg& msg);
  terminalui::Cmd handleProgressTickMsg(const ChatProgressTickMsg& msg);
  terminalui::Cmd handleStreamResultMsg(const ChatStreamResultMsg& msg);
  std::string shellIDToRefresh(const daemon::StreamEvent& event) const;
  std::vector<terminalui::Cmd> streamReconcileCmds(const daemon::StreamEvent& event);
  // Applies one stream event to the transcript: the entries it settles go
  // into the history.
  void handleStreamEvent(const daemon::StreamEvent& event);

  // ---- the stream, timers and daemon reads (stream.cpp) ----
  terminalui::Cmd Init();
  terminalui::Cmd startStreamSubscription();
  terminalui::Cmd waitForNextEvent() const;
  terminalui::Cmd statusCmd() const;
  terminalui::Cmd statusPollCmd();
  terminalui::Cmd hostHomeCmd();
  terminalui::Cmd windowCmd(std::string model) const;
  terminalui::Cmd modelNameCmd() const;
  bool animating() const;
  terminalui::Cmd startAnimation();
  terminalui::Cmd progressTickCmd() const;
  terminalui::Cmd drawLiveLater();
  terminalui::Cmd clearCopyStatusCmd() const;
  terminalui::Cmd cacheFadeCmd() const;
  std::string displayModelName() const;
  terminalui::Cmd focus(bool focused);
  Clock::time_point now() const;

  // ---- host sign-in over ssh (host_signin.cpp) ----
  // Forgets the pending offer and removes its notice.
  void dropSignIn();
  // Checks the session's host when an input waits for the reason detail;
  // yields chatHostAuthMsg only for a host that needs a sign-in.
  terminalui::Cmd hostAuthCmd(std::string_view detail) const;
  void offerSignIn(std::string_view sessionID, int64_t generation, const daemon::HostStatus& st);
  void signedIn(std::string_view sessionID, const Error& err);
  // Hands the terminal to ssh for the pending offer, then checks the host
  // again; yields chatSignedInMsg.
  terminalui::Cmd signInCmd() const;
  // The ssh arguments after the program name, or why the offer's host or
  // control path cannot be handed to ssh.
  static Result<std::vector<std::string>> signInCommand(const hostSignIn& offer);

  // ---- the history viewport (viewport.cpp) ----
  void syncViewportHeight();
  int refreshViewportContent();
  void rebuildSettledLines();
  void rebuildSettledLinesWith(scrollAnchor anchor);
  void rebuildHeldRows(const scrollAnchor& anchor);
  scrollAnchor captureAnchor() const;
  scrollAnchor anchorForRetire(int first) const;
  void replaceHistory(const std::function<void(transcript::BoundedHistory&)>& mutation,
                      scrollAnchor anchor);
  void appendSettledEntry(transcript::HistoryEntry entry);
  void settleActiveStream();
  void appendBlock(const transcript::HistoryEntry& entry);
  void appendRows(std::vector<std::string> rows, int head, const transcript::HistoryEntry& entry);
  void trimSettledLines();
  void dropLeadingSettled(int n);
  void dropTrailingSettled(int n);
  void holdRows(std::vector<std::string> rows, int head, const transcript::HistoryEntry& entry);
  bool olderHeld() const;
  void syncHistoryEviction(int64_t before);
  int replaceSettled(int start, int count, std::vector<std::string> rows);
  int headerKindNow() const;
  std::vector<std::string> headerLines() const;
  const std::vector<std::string>& headerRows();
  std::vector<std::string> liveBlock(const transcript::HistoryEntry& entry);
  std::vector<std::string> pendingRows() const;
  void jumpToYou(bool up);
  void scrollBy(int delta);
  bool burstMember(const transcript::HistoryEntry& entry) const;
  burstRowsKey currentBurstKey() const;
  std::vector<std::string> openBurstRows();

  // ---- layout (layout.cpp) ----
  chatLayout layout() const;
  int promptLines() const;
  int promptHeight() const;
  int maxPromptHeight() const;
  void syncLayout();
  // Applies a new terminal size; nothing for a chat without a history store.
  void SetSize(int width, int height);
  int composerCursor() const;
  void replaceComposer(std::string_view text, int offset);

  // ---- the reasoning-effort selector (effort.cpp) ----
  // Open while effortOptions is not empty. The workspace opens it after the
  // "/effort" command; the composer's keys drive it (up/down move
  // effortSelected, enter sends "/effort" with selectedEffort, ctrl+x and
  // ctrl+t change effortDefaultChoice and rebuild with no current level).
  void openEffortSelector(std::vector<std::string> levels);
  void rebuildEffortOptions(std::string_view current);
  // The default the options offer: the model's, or the profile's when
  // effortDefaultChoice is "inherit" and the profile names a level.
  std::string resolvedEffortDefault() const;
  std::string selectedEffort() const;
  bool usesAdapterEffortDefault() const;
  int effortVisibleRows() const;
  int effortWindowStart() const;
  std::string effortSelectorView() const;
  std::string effortSelectorDescription() const;
  std::string effortSelectorHint() const;
  // What the chat draws in place of its composer while the selector is
  // open: an empty row, the bold "reasoning · " line naming the highlighted
  // choice, the description, the options and the hint, each cut to the
  // chat's width.
  std::vector<std::string> effortSelectorLines() const;

  // ---- applying stream events (events.cpp) ----
  void updateExistingHistoryEntry(int64_t index, const daemon::StreamEvent& event);
  // Whether live entries went, and the anchor that keeps the view still.
  std::pair<bool, scrollAnchor> retireLiveForEvent(const daemon::StreamEvent& event);
  void recordStreamEntries(std::vector<transcript::HistoryEntry> entries, bool retired,
                           const scrollAnchor& anchor);
  void applyStreamEventEffects(const daemon::StreamEvent& event,
                               const std::vector<transcript::HistoryEntry>& entries,
                               bool wasThinking);
  void applyStreamReset(const daemon::StreamEvent& event);
  void applyStreamStatus(const daemon::StreamEvent& event);
  void applyStreamGlances(std::vector<daemon::PageGlance> glances);
  void applyStreamUser(const daemon::StreamEvent& event);
  void applyStreamTextOrThinking(const daemon::StreamEvent& event,
                                 const std::vector<transcript::HistoryEntry>& entries,
                                 bool wasThinking);
  void applyStreamToolProgress(const daemon::StreamEvent& event);
  void applyStreamTool(const daemon::StreamEvent& event,
                       const std::vector<transcript::HistoryEntry>& entries);
  void applyStreamUsage(const daemon::StreamEvent& event,
                        const std::vector<transcript::HistoryEntry>& entries, bool wasThinking);
  void summariseThinking(const std::vector<transcript::HistoryEntry>& entries);
  void working();
  void resting();
  void reconcileStopped();
  void rememberProgress(const daemon::ToolProgress& progress);
  std::optional<daemon::ToolProgress> forgetProgress(const std::string& callID);
  const daemon::ToolProgress* latestProgress() const;
  void clearAction();
  void reseedMood();
  std::string toolLabel() const;
  std::string liveActionLabel(const daemon::ToolProgress& progress) const;
  std::vector<std::string> runningJobCommands() const;
  std::vector<std::string> agedJobCommands() const;

  // ---- the screen's view (view.cpp) ----
  // Unix milliseconds from the transcript state's clock.
  int64_t wallMillis() const;
  int chatWidth() const { return Width > 0 ? Width : 1; }
  std::string View() const;
  std::string ViewWithFooter(const chrome::FooterRenderer& footer) const;
  std::string header(int width) const;
  std::string hostSegment(std::string_view name) const;
  std::string reaching() const;
  std::string statusLine() const;
  std::string runningStatusLine() const;
  bool connecting() const;
  std::string phaseMood() const;
  std::string compactionStatusLine() const;
  std::string backgroundJobsStatusLine() const;
  std::string statusText(int width) const;
  std::vector<std::string> noticeRows(int width) const;
  std::vector<std::string> body() const;
  int sidebarWidth() const;
  std::vector<std::string> sidebarColumn() const;
  std::vector<std::string> composer() const;
  bool waitingForInput() const;
  std::string renderProgress() const;
  std::string renderThought() const;

  // ---- footer, sidebar and key hints (footer.cpp) ----
  std::vector<protocol::KernelJob> agedJobs() const;
  int backgroundJobCount() const;
  std::vector<daemon::PageRow> jobRows() const;
  std::vector<daemon::PageGlance> activeGlances() const;
  std::vector<std::string> glanceCounts() const;
  sidebarBlock sidebarRows() const;
  sidebarBlock buildSidebar() const;
  std::vector<std::string> glanceRows(std::string_view title,
                                      const std::vector<daemon::PageRow>& rows,
                                      std::string_view url, int room) const;
  std::string footerLine(const chrome::FooterRenderer& footer) const;
  std::string Keys(int width, const chrome::FooterRenderer& footer) const;
  std::vector<chrome::Hint> keyHints() const;
  std::pair<std::string, std::string> contextStat() const;

  // ---- older history pages (older.cpp) ----
  bool olderFailed = false;  // the last page failed; asked again on the next scroll up
  terminalui::Cmd loadOlder();
  void showOlder(const ChatOlderLoadedMsg& msg);
  int joinOlderTurn(const transcript::OpenTurn& turn);
  int insertOlderSignoff(int index, const transcript::OpenTurn& turn);

  // ---- row actions, copy and drag-scrolling (row_actions.cpp) ----
  // Hands a text to the clipboard in place of CopyText: a seam for tests.
  std::function<terminalui::Cmd(std::string text)> copyText;
  int dragGen = 0;  // raised whenever the drag-scroll direction changes
  // Runs the action marked on frame row row for a plain click at col.
  terminalui::Cmd actAtCol(int row, int col);
  // Folds or unfolds the entry with key, keeping the clicked row in place;
  // false when no entry has that key.
  bool toggleFold(const std::string& key, int row);
  void toggleLookup(const std::string& key, int row);
  void toggleBurst(const std::string& key, int row);
  terminalui::Cmd copyReply(const std::string& key);
  // The assistant texts of the reply that the sign-off key ends, and
  // whether there is one.
  std::pair<std::string, bool> replyMarkdown(const std::string& key) const;
  // Sets the timed "copied" status and copies text to both clipboards
  // (through copyText when a test set it).
  terminalui::Cmd copied(std::string text);
  // y: the pointer's row relative to the transcript's top, unclamped.
  terminalui::Cmd steerDragScroll(int y);
  terminalui::Cmd dragScrolled(int gen);

  // ---- composer input, submission and submitted turns (composer_keys.cpp,
  // submit.cpp, turns.cpp) ----
  // The terms source the workspace supplies: the terms still due for a
  // provider profile, or none.
  std::function<std::optional<daemon::Terms>(std::string_view profile)> termsFor;
  std::optional<tuishared::termsBox> terms;  // open while the terms are shown
  std::string termsHeld;                     // the prompt waiting for the terms box
  // The composer's pictures and long pastes, referred to from its text by
  // markers.
  imageSet Images;
  pasteSet Pastes;
  // How long a receipt waits before it is read again.
  Clock::duration receiptPoll = std::chrono::seconds(15);

  handled handleKeyPress(const cellvane::KeyPressEvent& k);
  handled handleOverlayKey(const cellvane::KeyPressEvent& k);
  handled handleEffortKey(const cellvane::KeyPressEvent& k);
  handled handleGlobalKey(const cellvane::KeyPressEvent& k);
  handled handleChatShortcutKey(const cellvane::KeyPressEvent& k, int held);
  handled handleEscKey();
  // Removes the attachment marker before (backward) or under the cursor.
  bool deleteMarker(bool backward);
  handled handleNavAndSubmitKey(const cellvane::KeyPressEvent& k);
  handled handlePasteMsg(std::string_view content);
  terminalui::Cmd handleMouseMsg(const terminalui::Msg& msg);
  terminalui::Cmd handleMouseClick(const cellvane::Mouse& m);
  terminalui::Cmd handleMouseRelease(const cellvane::Mouse& m);
  terminalui::Cmd handleMouseWheel(const cellvane::Mouse& m);
  // The pointer's transcript position: its row clamped into the
  // transcript pane plus scrollOffset, its column clamped to the pane.
  Point transcriptPoint(const cellvane::Mouse& m) const;
  bool composerDragging = false;  // a selection in the composer is being dragged
  // A drag selection in the transcript, from its anchor to its head; ctrl or
  // super held when it began; the automatic scroll direction while the
  // pointer is held above (-1) or below (+1) the transcript.
  std::optional<Point> dragAnchor;
  Point dragHead;
  bool dragCtrl = false;
  int dragDir = 0;
  terminalui::Cmd updateComposerWith(const terminalui::Msg& msg,
                                     std::vector<terminalui::Cmd> pending);
  terminalui::Cmd quit();
  void clearComposer();
  bool wordBackwardAtStart() const;

  terminalui::Cmd handleEnterKey();
  void submitInput(std::string_view text, std::vector<terminalui::Cmd>& cmds);
  bool isRecognizedCommand(std::string_view text) const;
  terminalui::Cmd termsKey(const cellvane::KeyPressEvent& k);
  void submitPrompt(std::string_view text, std::vector<terminalui::Cmd>& cmds);
  bool fitsOneMessage(const std::vector<daemon::ImageAttachment>& images);
  void handleSubmittedCommand(std::string_view text, std::vector<terminalui::Cmd>& cmds);
  void submitInputCommand(std::string_view submitted, std::string_view trimmed,
                          std::string_view args, std::vector<terminalui::Cmd>& cmds,
                          const daemon::SessionCommand& command);
  void appendStatusNote();
  void dispatchFallbackSlashCommand(std::string_view text, std::vector<terminalui::Cmd>& cmds);
  int pendingSendCount() const;
  void putBackComposer(std::string_view text);

  terminalui::Cmd sendCmd(std::shared_ptr<const daemon::OperationHandle> handle, std::string text,
                          std::vector<daemon::ImageAttachment> images,
                          std::vector<std::string> pastes, bool continueTurn) const;
  terminalui::Cmd resolveOperationCmd(std::shared_ptr<const daemon::OperationHandle> handle) const;
  terminalui::Cmd queryOperationCmd(std::shared_ptr<const daemon::OperationHandle> handle) const;
  terminalui::Cmd interruptCmd() const;
  bool operationRecoverable(const daemon::OperationHandle& handle) const;
  terminalui::Cmd handleTurnSentMsg(const ChatTurnSentMsg& msg);
  terminalui::Cmd handleTurnSentError(const ChatTurnSentMsg& msg);
  terminalui::Cmd handleOperationResolvedMsg(const ChatOperationResolvedMsg& msg);
  terminalui::Cmd handleInterruptMsg(const ChatInterruptMsg& msg);
  void applyInputReceipt(const daemon::InputReceipt& receipt);
  // The pending turns and continuations a stream event settles: a receipt
  // it carries, or the user message committed under an input's identifier.
  void applyStreamInput(const daemon::StreamEvent& event);
  // The completion menu under the composer; its Catalog is the session's
  // command catalog, set by the workspace.
  CommandMenuModel CommandMenu;
  // The menu's turn in the key stages (composer_keys.cpp).
  handled handleMenuKey(const cellvane::KeyPressEvent& k);

  // Receipt reads of every live pending input (start-up, stream reset).
  std::vector<terminalui::Cmd> requeryLiveOperations() const;
  void restoreCancelled(const std::vector<std::string>& ids);
  // Puts prompts back into the composer after its own text, each after a
  // blank line, their attachments appended to the composer's.
  void restorePrompts(std::vector<PendingUserTurn> turns);
  void raiseInputOrder(int64_t order);
  terminalui::Cmd Moved(std::optional<WorkspaceRetry> retry, const daemon::Session& session);
  terminalui::Cmd resend(std::optional<WorkspaceRetry> retry);

  // ---- attachments and chips (attachments.cpp) ----
  std::vector<chip> chips() const;
  std::vector<std::string> chipStrip(int width) const;
  std::vector<std::string> card(std::string_view title, std::string_view caption,
                                const std::vector<std::string>& content) const;
  chip imageChip(int64_t n, const pastedImage& image) const;
  chip pasteChip(int64_t n, const std::string& text) const;
  // The composer's text with its markers renumbered densely, and the
  // pictures and pastes it refers to, as a prompt sends them.
  struct resolvedDraft {
    std::string text;
    std::vector<daemon::ImageAttachment> images;
    std::vector<std::string> pastes;
  };
  resolvedDraft resolveComposer(std::string_view text) const;
  // Brings a sent message's attachments back into the sets; returns its
  // text with the markers renumbered to match.
  std::string adoptMessage(std::string_view text,
                           const std::vector<daemon::ImageAttachment>& images,
                           const std::vector<std::string>& pastes);

  // ---- queued-message editing (queue_edit.cpp) ----
  std::optional<queuedEdit> editing;  // the message open in the composer
  bool queueHold = false;             // the first hold of a new edit is in flight
  // No renewal is asked for sooner than this after the last, whatever the
  // lease, so that a lease of a few milliseconds cannot become a loop of
  // hold requests.
  Clock::duration minRenewal = std::chrono::milliseconds(100);

  terminalui::Cmd startQueueEdit(std::string_view id);
  terminalui::Cmd holdQueued(std::string id, bool renew) const;
  terminalui::Cmd releaseQueued(std::string id) const;
  terminalui::Cmd dropQueued(std::string id) const;
  terminalui::Cmd submitQueueEdit();
  terminalui::Cmd cancelEdit();
  terminalui::Cmd queueHeld(const ChatQueueHeldMsg& msg);
  terminalui::Cmd queueEdited(const ChatQueueEditedMsg& msg);
  terminalui::Cmd queueDropped(const ChatQueueDroppedMsg& msg);
  void readUnderEdit();
  void leaveEdit(editDraft draft);
  void loadEditing(const PendingUserTurn& turn);
  editDraft currentDraft() const;
  terminalui::Cmd renewLater(std::string id, Clock::duration lease) const;
  // The banner above the composer while an edit is open.
  std::vector<std::string> editBanner(int width) const;

  // ---- "!" shell commands (shell.cpp) ----
  bool shellSubmitting = false;  // a submission is in flight
  // The identifier chosen for a command text, kept until that command is
  // confirmed, so that sending the same text again cannot start a second run.
  std::map<std::string, std::string> shellIDsByCommand;
  std::map<std::string, bool> shellOutputLoading;  // by command identifier

  // Checks and submits a "!" line; refusals put the line back.
  void startShellCommand(std::string_view line, std::vector<terminalui::Cmd>& cmds);
  terminalui::Cmd shellSubmitCmd(std::string id, std::string command, std::string line) const;
  // Puts a command's transcript entry in place, merged with the stored one.
  void upsertShellCommand(const protocol::ShellCommand& record);
  // Stops the command when its entry is running; none otherwise.
  terminalui::Cmd cancelShellCommand(std::string_view id) const;
  // Starts loading a command's whole output (folding any other held one).
  terminalui::Cmd shellOutputCmd(std::string_view id);
  terminalui::Cmd expandShellEntry(const transcript::HistoryEntry& entry);
  void collapseShellEntry(const transcript::HistoryEntry& entry);
  // Opens or folds the newest shell entry.
  terminalui::Cmd toggleLatestShell();
  // The newest shell entry that is running, or empty.
  std::string latestRunningShell() const;
  void replaceShellEntry(transcript::HistoryEntry entry);

  // ---- the question dock (question_dock.cpp) ----
  questionDock questions;
  terminalui::Cmd listQuestionsCmd(int64_t requestGen, bool forceOpen) const;
  terminalui::Cmd loadQuestionsCmd(bool forceOpen);
  void handleQuestionsLoadedMsg(const ChatQuestionsLoadedMsg& msg);
  terminalui::Cmd settleQuestionsCmd(bool dismiss);
  terminalui::Cmd handleQuestionsSettledMsg(const ChatQuestionsSettledMsg& msg);
  terminalui::Cmd handleQuestionsKey(const cellvane::KeyPressEvent& k);
  // "/questions": opens the dock, or asks for the sets when there are none.
  terminalui::Cmd openQuestions();
  handled handleQuestionsMsg(const terminalui::Msg& msg);

  // ---- side questions (side_questions.cpp) ----
  btwState btw;
  bool BtwOpen() const { return btw.open; }
  void startSideQuestion(std::string_view question, std::string_view submitted,
                         std::vector<terminalui::Cmd>& cmds);
  void resetSideQuestion(const protocol::SideQuestion* reported);
  terminalui::Cmd btwAskCmd(std::string id, std::string question, std::string submitted) const;
  terminalui::Cmd btwCancelCmd(std::string id) const;
  terminalui::Cmd btwContinueCmd();
  terminalui::Cmd btwKey(const cellvane::KeyPressEvent& k);
  terminalui::Cmd handleSideQuestionAsked(const ChatSideQuestionAskedMsg& msg);
  terminalui::Cmd handleSideQuestionContinued(const ChatSideQuestionContinuedMsg& msg);
  std::vector<std::string> btwPanelView(int width, int height) const;
  std::vector<chrome::Hint> btwPanelHints(bool answerRows) const;

  // Sources of rows and tests of the panels the layout counts, which the
  // view draws in the same order (view.cpp).
  int matches() const;
  int chipHeight() const { return (Images.empty() && Pastes.empty()) || chips().empty() ? 0 : 6; }
  int stowedRows(int width) const { return questions.stowedCount(width); }
  int editRows(int) const { return editing ? 1 : 0; }  // editBanner's one row
  // The rows of noticeRows, movedRows and direnvRows at the width.
  const frameCache& bannerCounts(int width) const;
  bool questionDockFocused() const { return questions.focused(); }
  int dockRows(int width, int height) const {
    return static_cast<int>(questions.dockRows(width, height).size());
  }

  // ---- moved-session and direnv notices (notices_moved.cpp) ----
  std::vector<std::string> movedRows(int width) const;
  handled answerMoved(const cellvane::KeyPressEvent& k);
  std::vector<std::string> direnvRows(int width) const;
  handled answerDirenv(const cellvane::KeyPressEvent& k);
  terminalui::Cmd direnvCmd() const;
  terminalui::Cmd allowEnvrc();
  terminalui::Cmd direnvAnswered(const ChatDirenvMsg& msg);

  // ---- artifacts (artifacts.cpp) ----
  // Set by the workspace: the connection artifacts are read through, and
  // the browser opener (may be absent).
  std::shared_ptr<daemon::Connection> artifactConn;
  std::function<void(const std::string&)> openBrowser;
  terminalui::Cmd openArtifactAction(std::string_view argument, bool copy) const;

  // ---- clipboard (clipboard.cpp) ----
  terminalui::Cmd pasteImage();
  handled handleTerminalClipboard(const terminalui::Msg& msg);
  terminalui::Cmd finishClipboardProbe(bool supported);
  terminalui::Cmd readTerminalClipboard();
  handled handleTerminalClipboardOSC(std::string_view raw);
  terminalui::Cmd finishTerminalClipboard(Error err);
  // A pasted picture's failure as an error notice; a picture itself is
  // placed by the attachments.
  terminalui::Cmd handleClipboardImagePastedMsg(const ClipboardImagePastedMsg& msg);

  // ---- external editor and open targets (external_editor.cpp,
  // open_targets.cpp) ----
  terminalui::Cmd openEditorCmd() const;
  terminalui::Cmd openFileAt(int row, int column) const;
  terminalui::Cmd openFileCmd(std::string path, int line, int column) const;
  fileTarget diffTargetAt(int row) const;
  // The row without escape sequences and without the transcript's rail.
  std::string rowBody(std::string_view row) const;

  // ---- folder moves (turns.cpp) ----
  int moves = 0;            // times the session moved to another folder
  bool movedRetry = false;  // the last move came with a send to repeat
};

// A paste's text with its line ends made LF: CR LF, and then a lone CR.
std::string pasteLineEnds(std::string_view content);
// Whether a paste (its line ends made LF) is long enough to become an
// attachment rather than typed text: 10 or more line breaks, or more than
// 1000 runes.
bool pasteCollapses(std::string_view content);

// A "$" skill mention at the cursor: the name typed so far, the rune offsets
// of the "$" and of the end of the name, and whether there is one.
struct skillMention {
  std::string name;
  int start = 0, end = 0;
  bool ok = false;
};
skillMention skillMentionAt(std::string_view text, int cursor);
// The same for a cursor given also as its byte offset into text, with the
// prose test (skillMentionProse, or a memo of it) passed in.
skillMention skillMentionAt(std::string_view text, int cursor, size_t cursorByte,
                            const std::function<bool(std::string_view)>& prose);
// Whether text that precedes a mention leaves off in prose (not inside a
// code fence, an inline code span or indented code).
bool skillMentionProse(std::string_view text);
// A code-fence marker at the start of line and its trimmed info text; an
// empty marker for none.
std::pair<std::string, std::string> fenceMarker(std::string_view line);

}  // namespace veltra::chat
