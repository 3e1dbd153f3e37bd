#include "app/qt/remote_view.h"
#include "app/host_actions_computer.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <utility>

#include "app/qt/remote_ask_cards.h"
#include "app/qt/remote_display_strip.h"
#include "app/qt/remote_displays.h"
#include "app/qt/remote_panes.h"
#include "app/qt/remote_screen.h"
#include "app/qt/remote_term.h"
#include "app/qt/remote_toolbar.h"
#include "app/qt/text_label.h"
#include "app/qt/theme.h"
#include "app/remote/remote_view.h"
#include "app/store_sources.h"
#include "base/memory.h"
#include "platform/notify.h"
#include "viewer/gamepads.h"
#include "viewer/key_capture.h"

namespace quelt::app::qt {

namespace {

// Text or HTML past this reads as none.
constexpr qsizetype kClipTextLimit = 512 * 1024;

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Raises its number on every change of the clipboard but its own writes.
class ClipboardWatch final : public QObject {
 public:
  ClipboardWatch() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    connect(clipboard, &QClipboard::dataChanged, this, [this, clipboard] {
      if (own_ != nullptr && clipboard->mimeData() == own_) return;
      own_ = nullptr;
      ++seq_;
    });
  }
  uint32_t seq() const { return seq_; }
  uint32_t write(const std::string& text, const std::optional<std::string>& html, const QImage* picture = nullptr) {
    auto* data = new QMimeData;
    data->setText(qs(text));
    if (html) data->setHtml(qs(*html));
    if (picture != nullptr) data->setImageData(*picture);
    own_ = data;
    QGuiApplication::clipboard()->setMimeData(data);
    return seq_;
  }

 private:
  uint32_t seq_ = 1;
  const QMimeData* own_ = nullptr;  // only compared, never read
};

constexpr int kTrimAfterClose = 1000;  // ms

class RemoteViewQt final : public QtOpenScreen, public remote::RemotePorts, public QObject {
 public:
  RemoteViewQt(viewer::Viewer viewer, std::shared_ptr<UiExecutor> ui, std::shared_ptr<Background> background,
               QWidget* window)
      : window_(window), background_(std::move(background)) {
    root_ = new QWidget;
    root_->setObjectName(QStringLiteral("remote-view"));
    auto* column = new QVBoxLayout(root_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    screen_ = new RemoteScreen(root_);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    // The screen column: the screen, its display strip, then the terminal
    // pane while there is one.
    auto* screen_column = new QVBoxLayout;
    screen_column->setContentsMargins(0, 0, 0, 0);
    screen_column->setSpacing(0);
    screen_column->addWidget(screen_, 1);
    body->addLayout(screen_column, 1);
    column->addLayout(body, 1);
    make_connection_overlay();
    make_pen_toolbar_and_exit();
    // The chat field and the slider are laid out by the panels; they exist,
    // with their behaviour, from the start.
    chat_ = new QLineEdit(root_);
    chat_->setObjectName(QStringLiteral("chat-input"));
    chat_->setPlaceholderText(QStringLiteral("Message everyone on this computer\u2026"));
    chat_->hide();
    volume_ = new QSlider(Qt::Horizontal, root_);
    volume_->setObjectName(QStringLiteral("volume-slider"));
    volume_->setRange(0, 100);
    volume_->setSingleStep(1);
    volume_->hide();
    if (window_) window_->installEventFilter(this);

    view_ = std::make_unique<remote::RemoteView>(std::move(viewer), std::move(ui), *this);
    screen_->set_view(view_.get());
    panes_ = new RemotePanes(root_, *view_, chat_);
    strip_ = new RemoteDisplayStrip(root_, *view_);
    screen_column->addWidget(strip_);
    term_slot_ = std::make_unique<TermSlot>(screen_column);
    asks_ = new RemoteAskCards(screen_, *view_);
    body->addWidget(panes_);
    toolbar_ = new RemoteToolbar(root_, *view_, volume_);
    toolbar_->on_chat_shown = [this] { panes_->focus_chat(); };
    toolbar_->on_term_toggle = [this] { view_->toggle_terminal(); };
    toolbar_->term_open = [this] { return view_->term() != nullptr; };
    toolbar_->fill_displays_menu = [this](QMenu& menu) { fill_remote_displays_menu(menu, *view_); };
    toolbar_->on_close = [this] { close_asked(); };
    column->insertWidget(0, toolbar_);
    volume_->setValue(view_->volume_percent());
    auto submit = [this] {
      if (auto token = view_->token_submitted(token_->text().toStdString()); token && connect_with_token)
        connect_with_token(std::move(*token));
    };
    QObject::connect(token_, &QLineEdit::returnPressed, this, submit);
    QObject::connect(connect_, &QPushButton::clicked, this, submit);
    update_overlay();
    QObject::connect(volume_, &QSlider::valueChanged, this, [this](int v) { view_->volume_changed(v, false); });
    QObject::connect(volume_, &QSlider::sliderReleased, this,
                     [this] { view_->volume_changed(volume_->value(), true); });
    QObject::connect(chat_, &QLineEdit::returnPressed, this, [this] {
      if (view_->chat_submitted(chat_->text().toStdString())) chat_->clear();
    });
  }

  ~RemoteViewQt() override {
    if (window_) window_->removeEventFilter(this);
    if (screen_) {
      screen_->removeEventFilter(this);
      screen_->set_view(nullptr);
    }
    panes_ = nullptr;
    delete asks_.data();
    delete strip_.data();
    delete toolbar_.data();
    view_.reset();  // shows the pointer and lets go of the capture while the widgets still stand
    delete root_.data();
    // What the view drew and cached is freed by now and on the next turns;
    // once they have passed it goes back to the system (the engine hands
    // back its own as it ends).
    QTimer::singleShot(kTrimAfterClose, [] { trim_memory(); });
  }

  // ---- OpenScreen
  const viewer::Target& target() const override { return view_->viewer().target(); }
  std::string name() const override { return view_->computer_name(); }
  bool live() const override { return view_->live(); }
  bool full_screen() const override { return view_->full_screen(); }
  void set_shown(bool shown) override {
    // Every selection tells each screen; the host hears only of a change.
    if (shown == view_->video_on()) return;
    view_->set_active(shown);
  }
  QWidget* widget() override { return root_; }
  void focus() override { focus_screen(); }
  remote::RemoteView& view() override { return *view_; }

  // ---- RemotePorts
  bool window_active() const override { return window_ && window_->isActiveWindow(); }
  bool screen_focused() const override { return screen_ && screen_->hasFocus(); }
  void focus_screen() override {
    if (screen_) screen_->setFocus(Qt::OtherFocusReason);
  }
  void focus_token_input() override {
    if (token_) token_->setFocus(Qt::OtherFocusReason);
  }
  void set_title(std::string_view title) override {
    if (window_) window_->setWindowTitle(qs(title));
  }
  void set_full_screen(bool on) override {
    if (!window_) return;
    if (on) {
      window_->showFullScreen();
    } else {
      window_->showNormal();
    }
  }
  void repaint() override {
    if (!screen_) return;
    // The sidebar draws the name and the live dot from the root's render,
    // which nothing else may bring while only this view changes.
    if (auto listed = std::make_pair(view_->computer_name(), view_->live()); listed != listed_) {
      listed_ = std::move(listed);
      if (changed) changed();
    }
    update_overlay();
    update_pen_and_exit();
    if (panes_) panes_->refresh();
    if (asks_) asks_->refresh();
    if (strip_) strip_->refresh();
    if (toolbar_) {
      toolbar_->setVisible(!view_->full_screen());
      toolbar_->refresh();
    }
    if (term_slot_ && view_) term_slot_->sync(view_->term());
    // A blank pointer while mouse capture holds it; shown again only through
    // the view's one exchange of the flag (`show_cursor`).
    if (view_ && view_->cursor_hidden()) screen_->setCursor(Qt::BlankCursor);
    screen_->update();
  }
  void shell_open(const std::string& what) override {
    background_->run([what] { (void)app::shell_open(what); });
  }
  void open_computer_page(const std::string& address, const std::optional<std::string>& known_ip) override {
    background_->run([address, known_ip] {
      const auto pinned = known_ip ? ip_parse(*known_ip) : std::nullopt;
      (void)app::shell_open(computer_url_resolve(address, pinned));
    });
  }
  uint32_t clipboard_sequence() const override { return clipboard_.seq(); }
  remote::LocalClip clipboard_read() override {
    remote::LocalClip clip;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr) return clip;
    if (data->hasText()) {
      const QString text = data->text();
      if (text.size() <= kClipTextLimit) clip.text = text.toStdString();
    }
    if (data->hasHtml()) {
      const QString html = data->html();
      if (html.size() <= kClipTextLimit) clip.html = html.toStdString();
    }
    clip.has_picture = data->hasImage();
    return clip;
  }
  std::optional<std::vector<uint8_t>> clipboard_png(size_t limit) override {
    const QImage image = QGuiApplication::clipboard()->image();
    if (image.isNull()) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::nullopt;
    if (static_cast<size_t>(bytes.size()) > limit) return std::nullopt;
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }
  uint32_t clipboard_write(const std::string& text, const std::optional<std::string>& html) override {
    return clipboard_.write(text, html);
  }
  uint32_t clipboard_write_picture(const std::string& text, const std::optional<std::string>& html,
                                   const std::string& mime, const std::vector<uint8_t>& picture) override {
    const QByteArray format = mime == "image/png" ? QByteArrayLiteral("PNG") : QByteArray();
    const QImage image = QImage::fromData(picture.data(), static_cast<int>(picture.size()),
                                          format.isEmpty() ? nullptr : format.constData());
    if (image.isNull()) return clipboard_.seq();  // not a picture Qt reads: the clipboard stays
    return clipboard_.write(text, html, &image);
  }
  void notify(Notice n) override {
    if (notice) notice(std::move(n));
  }
  void toast(const std::string& title, const std::string& body) override { toast_post(title, body); }
  bool hook_keys(viewer::CommandSender sender, std::function<void()> escape, remote::SharedFlag swap,
                 remote::SharedFlag relative) override {
    if (!window_) return false;
    auto sink = [sender = std::move(sender)](const InputEvent& e) { sender.send_event(e); };
    return viewer::viewer_hook_keys(static_cast<uint32_t>(window_->winId()), "", std::move(sink), std::move(escape),
                                    std::move(swap), std::move(relative));
  }
  void unhook_keys() override { viewer::viewer_unhook_keys(); }
  void show_cursor() override {
    if (screen_) screen_->unsetCursor();
  }
  void poll_gamepads(viewer::PadSlots& out) override { viewer::poll_local_gamepads(out); }
  void pick_files(std::string_view accept, remote::PickKind kind,
                  std::function<void(std::optional<std::vector<std::string>>)> done) override {
    const bool folder = kind == remote::PickKind::folder;
    auto* dialog = new QFileDialog(window_, folder ? QStringLiteral("Send a folder") : QStringLiteral("Send files"));
    dialog->setObjectName(folder ? QStringLiteral("pick-folder") : QStringLiteral("pick-files"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(folder ? QFileDialog::Directory : QFileDialog::ExistingFiles);
    if (folder) dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // The person's own files, wherever the app was started from.
    dialog->setDirectory(QDir::homePath());
    dialog->setLabelText(QFileDialog::Accept, qs(accept));
    auto answer = std::make_shared<std::function<void(std::optional<std::vector<std::string>>)>>(std::move(done));
    auto once = [answer](std::optional<std::vector<std::string>> paths) {
      if (*answer) std::exchange(*answer, nullptr)(std::move(paths));
    };
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [once](const QStringList& files) {
      std::vector<std::string> paths;
      for (const QString& f : files) paths.push_back(f.toStdString());
      once(std::move(paths));
    });
    QObject::connect(dialog, &QDialog::rejected, dialog, [once] { once(std::nullopt); });
    dialog->open();
  }
  // Closing loses what is still on its way: asked first, never closed unasked.
  void close_asked() {
    const auto question = view_->close_question();
    if (!question) {
      if (closed) closed();
      return;
    }
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Quelt"), qs(*question), QMessageBox::NoButton, window_);
    box->setObjectName(QStringLiteral("close-confirm"));
    box->setTextFormat(Qt::PlainText);  // names come from the other computer
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* close = box->addButton(QStringLiteral("Close anyway"), QMessageBox::DestructiveRole);
    close->setObjectName(QStringLiteral("close-anyway"));
    QPushButton* keep = box->addButton(QStringLiteral("Keep it open"), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("keep-open"));
    box->setDefaultButton(keep);  // Enter keeps what is on its way
    QPointer<RemoteViewQt> self(this);
    QObject::connect(box, &QMessageBox::finished, box, [self, box, close](int) {
      if (self && box->clickedButton() == close && self->closed) self->closed();
    });
    box->open();
  }

  void confirm_trash(const std::string& text, std::function<void(std::optional<int>)> done) override {
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Quelt"), qs(text), QMessageBox::NoButton, window_);
    box->setObjectName(QStringLiteral("trash-confirm"));
    box->setTextFormat(Qt::PlainText);  // names come from the other computer
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* move = box->addButton(QStringLiteral("Move to Trash"), QMessageBox::DestructiveRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QObject::connect(box, &QMessageBox::finished, box, [box, move, done = std::move(done)](int) {
      if (box->clickedButton() == nullptr) return done(std::nullopt);
      done(box->clickedButton() == move ? std::optional(0) : std::optional(1));
    });
    box->open();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == screen_object_ && event->type() == QEvent::Resize && pen_bar_) place_floating();
    if (watched == window_ && view_ &&
        (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate))
      view_->sync_key_hooks();
    return false;
  }

 private:
  // Over the screen while not Live: the state's text and, when the host
  // wants a token, the hint, the masked field and "Connect".
  void make_connection_overlay() {
    auto* grid = new QVBoxLayout(screen_);
    grid->setContentsMargins(0, 0, 0, 0);
    overlay_ = new QWidget(screen_);
    overlay_->setObjectName(QStringLiteral("connection-overlay"));
    grid->addWidget(overlay_);
    const qreal rem = overlay_->font().pixelSize() > 0 ? overlay_->font().pixelSize() : 14;
    auto* column = new QVBoxLayout(overlay_);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(static_cast<int>(rem / 2));
    column->setContentsMargins(QMargins() + static_cast<int>(2 * rem));
    const int text_width = static_cast<int>(460.0 / 14 * rem);
    state_ = new QLabel(overlay_);
    state_->setObjectName(QStringLiteral("connection-text"));
    state_->setTextFormat(Qt::PlainText);
    state_->setAlignment(Qt::AlignCenter);
    QFont small = state_->font();
    small.setPixelSize(static_cast<int>(0.875 * rem));
    state_->setFont(small);
    add_centred_text(column, state_, text_width);
    hint_ = new QLabel(overlay_);
    hint_->setObjectName(QStringLiteral("token-hint"));
    hint_->setTextFormat(Qt::PlainText);  // the computer's name comes from the host
    hint_->setAlignment(Qt::AlignCenter);
    QFont smaller = hint_->font();
    smaller.setPixelSize(static_cast<int>(0.75 * rem));
    hint_->setFont(smaller);
    hint_->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 0.7)"));
    add_centred_text(column, hint_, text_width);
    row_ = new QWidget(overlay_);
    row_->setFixedWidth(static_cast<int>(380.0 / 14 * rem));
    auto* row = new QHBoxLayout(row_);
    row->setContentsMargins(0, static_cast<int>(rem / 2), 0, 0);
    row->setSpacing(static_cast<int>(rem / 2));
    token_ = new QLineEdit(row_);
    token_->setObjectName(QStringLiteral("token-input"));
    token_->setPlaceholderText(QStringLiteral("Its access token"));
    token_->setEchoMode(QLineEdit::Password);
    row->addWidget(token_, 1);
    connect_ = new QPushButton(QStringLiteral("Connect"), row_);
    connect_->setObjectName(QStringLiteral("token-connect"));
    connect_->setDefault(true);
    row->addWidget(connect_);
    column->addWidget(row_, 0, Qt::AlignHCenter);
  }

  // The pen toolbar at the screen's bottom left in pen mode, and the exit
  // button at the top right in full screen; both placed absolutely.
  void make_pen_toolbar_and_exit() {
    const qreal rem = screen_->font().pixelSize() > 0 ? screen_->font().pixelSize() : 14;
    pen_bar_ = new QWidget(screen_);
    pen_bar_->setObjectName(QStringLiteral("pen-toolbar"));
    pen_bar_->setAttribute(Qt::WA_StyledBackground);
    const bool dark = screen_->palette().window().color().lightness() < 128;
    const Mode mode = dark ? Mode::dark : Mode::light;
    pen_bar_->setStyleSheet(
        QStringLiteral("#pen-toolbar { background: %1; border: 1px solid %2; border-radius: 10px; }")
            .arg(css(mode, Role::background), css(mode, Role::border)));
    auto* row = new QHBoxLayout(pen_bar_);
    const int quarter = static_cast<int>(rem / 4);
    row->setContentsMargins(quarter, quarter, quarter, quarter);
    row->setSpacing(quarter);
    for (uint8_t n = 0; n < 5; ++n) {
      auto* swatch = new QPushButton(pen_bar_);
      swatch->setObjectName(QStringLiteral("pen-%1").arg(n));
      swatch->setFixedSize(20, 20);
      swatch->setCursor(Qt::PointingHandCursor);
      QObject::connect(swatch, &QPushButton::clicked, this, [this, n] { view_->set_pen_color(n); });
      row->addWidget(swatch);
      swatches_.push_back(swatch);
    }
    auto* clear = new QPushButton(QStringLiteral("Clear"), pen_bar_);
    clear->setObjectName(QStringLiteral("pen-clear"));
    QObject::connect(clear, &QPushButton::clicked, this, [this] { view_->pen_clear(); });
    row->addWidget(clear);
    auto* done = new QPushButton(QStringLiteral("Done"), pen_bar_);
    done->setObjectName(QStringLiteral("pen-done"));
    QObject::connect(done, &QPushButton::clicked, this, [this] {
      view_->pen_done();
      repaint();
    });
    row->addWidget(done);
    pen_bar_->hide();
    exit_ = new QPushButton(QStringLiteral("Exit full screen"), screen_);
    exit_->setObjectName(QStringLiteral("remote-exit-full"));
    exit_->setToolTip(QStringLiteral("Exit full screen"));
    QObject::connect(exit_, &QPushButton::clicked, this, [this] { view_->toggle_full_screen(); });
    exit_->hide();
    screen_object_ = screen_;
    screen_->installEventFilter(this);
  }

  void update_pen_and_exit() {
    if (!pen_bar_ || !view_) return;
    const bool dark = screen_->palette().window().color().lightness() < 128;
    const QString ring = css(dark ? Mode::dark : Mode::light, Role::foreground);
    for (size_t n = 0; n < swatches_.size(); ++n) {
      swatches_[n]->setStyleSheet(QStringLiteral("border-radius: 9px; background: %1; border: 2px solid %2;")
                                      .arg(QString::fromLatin1(remote::kPenPalette[n]),
                                           n == view_->pen_color() ? ring : QStringLiteral("transparent")));
    }
    pen_bar_->setVisible(view_->pen_mode());
    exit_->setVisible(view_->full_screen());
    place_floating();
  }

  void place_floating() {
    const qreal rem = screen_->font().pixelSize() > 0 ? screen_->font().pixelSize() : 14;
    pen_bar_->adjustSize();
    pen_bar_->move(static_cast<int>(0.75 * rem), screen_->height() - pen_bar_->height() - static_cast<int>(0.75 * rem));
    pen_bar_->raise();
    exit_->adjustSize();
    exit_->move(screen_->width() - exit_->width() - static_cast<int>(0.5 * rem), static_cast<int>(0.5 * rem));
    exit_->raise();
  }

  void update_overlay() {
    if (!overlay_ || !view_) return;
    const auto link = view_->viewer().shared()->link_state.get();
    const bool live = std::holds_alternative<viewer::LinkLive>(link);
    overlay_->setVisible(!live);
    if (live) return;
    const auto* refused = std::get_if<viewer::LinkRefused>(&link);
    const auto* connecting = std::get_if<viewer::LinkConnecting>(&link);
    const std::string text = refused ? refused->text : connecting ? connecting->text : std::string();
    const bool dark = overlay_->palette().window().color().lightness() < 128;
    state_->setText(qs(text));
    state_->setStyleSheet(refused ? QStringLiteral("color: ") + css(dark ? Mode::dark : Mode::light, Role::danger)
                                  : QStringLiteral("color: rgba(255, 255, 255, 0.8)"));
    const bool prompt = refused && view_->viewer().shared()->ask_token.load();
    hint_->setVisible(prompt);
    row_->setVisible(prompt);
    if (prompt) {
      const QString name = qs(view_->computer_name());
      hint_->setText(
          QStringLiteral("Paste its access token: on %1, Quelt \u203a Settings \u203a Advanced \u203a Access token "
                         "(or run: quelt token). This computer remembers it. To use your passkey instead next time, "
                         "on %2 press Add to my account on Quelt's Home page.")
              .arg(name, name));
    }
  }

  QObject* screen_object_ = nullptr;  // only compared: its events while it is taken down
  QPointer<QWidget> pen_bar_;
  std::vector<QPushButton*> swatches_;  // children of the pen toolbar
  QPointer<QPushButton> exit_;
  QPointer<QWidget> overlay_, row_;
  QPointer<QLabel> state_, hint_;
  QPointer<QPushButton> connect_;
  QPointer<QWidget> window_;
  std::shared_ptr<Background> background_;
  QPointer<QWidget> root_;
  QPointer<RemoteScreen> screen_;
  QPointer<RemotePanes> panes_;    // reads the view: let go of before it goes
  QPointer<RemoteAskCards> asks_;  // these two too
  QPointer<RemoteDisplayStrip> strip_;
  QPointer<QLineEdit> token_, chat_;
  QPointer<QSlider> volume_;
  QPointer<RemoteToolbar> toolbar_;  // reads the view too
  ClipboardWatch clipboard_;
  std::unique_ptr<TermSlot> term_slot_;  // the terminal pane, in the screen column
  std::pair<std::string, bool> listed_;  // the name and live state the sidebar was last told of
  std::unique_ptr<remote::RemoteView> view_;
};

}  // namespace

std::unique_ptr<QtOpenScreen> make_remote_view(viewer::Viewer viewer, std::shared_ptr<UiExecutor> ui,
                                               std::shared_ptr<Background> background, QWidget* window) {
  return std::make_unique<RemoteViewQt>(std::move(viewer), std::move(ui), std::move(background), window);
}

}  // namespace quelt::app::qt
