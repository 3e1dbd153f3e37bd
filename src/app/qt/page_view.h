// The one renderer from a page model to widgets, in the page frame or as a
// step of a guided flow. Every control with an id is a widget of that
// objectName, and the same widget from one render to the next (an input
// keeps its text and focus); its clicks come back as (id, value).
#pragma once

#include <QPointer>
#include <QScrollArea>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "app/page.h"

class QPushButton;

namespace quelt::app::qt {

class PageView final : public QScrollArea {
 public:
  explicit PageView(ClickHandler on_click, QWidget* parent = nullptr);
  ~PageView() override;

  // The colours and the rem (the base text size in px) of later renders.
  void set_look(Mode mode, float rem);
  // Sections only: no page header, no margins (a card inside another view).
  void set_bare(bool bare) { bare_ = bare; }
  void render(const Page& page);
  // The last page again, in the current look; nothing before the first.
  void rerender() {
    if (drawn_look_) render(page_);
  }
  // What is typed into an input, and an input the keyboard focus left, as
  // (id, text); Enter still comes as a click.
  void set_input_hooks(ClickHandler edited, ClickHandler left);
  // Puts text into an input from outside (the chat emptied once sent).
  void set_input_text(const std::string& id, const std::string& text);

 private:
  int px(double rem) const;
  void keep_position(QWidget* content, int kept);
  void keep_in_view(QWidget* content, const std::string& id);
  QWidget* build_frame();
  // page_view_steps.cc: the step's column, its header and its bare rows.
  QWidget* build_step(const StepFrame& step);
  QWidget* build_step_header(const StepFrame& step, QWidget* parent);
  QWidget* build_step_row(const Row& row, QWidget* parent);
  QWidget* build_choice_row(const Row& row, QWidget* parent);
  // A spacer, an input or monospaced text: it takes the room its line leaves.
  static bool grows(const Control& control);
  QWidget* build_section(const Section& section, QWidget* parent);
  QWidget* build_row(const Row& row, QWidget* parent);
  // page_view_items.cc: an approval card, a chat message.
  QWidget* build_stacked_row(const Row& row, QWidget* parent);
  QWidget* build_bubble_row(const Row& row, QWidget* parent);
  // A column of rows that scrolls, the same widget from one render to the next.
  QWidget* build_list_row(const Row& row, QWidget* parent);
  QWidget* build_control(const Control& control, QWidget* parent);
  QWidget* make_control(const Control& control);
  // page_view_controls.cc: what a render changes of a control drawn already.
  void update_control(QWidget* widget, const Control& control);
  void update_button(QPushButton* button, const Control& control);
  void update_text(QWidget* widget, const Control& control);
  void fill_choice(QWidget* track, const Control& control);

  // The widget property that says a button, option or disclosure is chosen (open).
  static constexpr const char* kChosen = "quelt-chosen";

  ClickHandler on_click_;
  std::string clicked_;  // the control clicked last, kept in view when the text size changes
  ClickHandler on_edited_;
  ClickHandler on_left_;
  bool rendering_ = false;
  Mode mode_ = Mode::light;
  float rem_ = 14;
  bool bare_ = false;
  // The look of the page on screen (none before the first render): the same
  // page in it is drawn already.
  std::optional<std::tuple<Mode, float, bool>> drawn_look_;
  Page page_;
  // The title of the row whose controls are being built: a toggle in a row
  // with one draws no label of its own.
  std::string row_title_;
  std::map<std::string, QPointer<QWidget>> pool_;
  std::map<std::string, QPointer<QWidget>> next_;
};

}  // namespace quelt::app::qt
