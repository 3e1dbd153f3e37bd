// The agent questions over the remote screen: a panel 0.75 rem from the
// screen's top left, 340/14 rem wide, one card per question ("ask-{id}")
// with its title, its text and, for the owner, its answer buttons
// ("ask-{id}-{label}"). A click answers through the view, which drops the
// question; the card goes on the next refresh. Every text is plain text.
#pragma once

#include <QImage>
#include <QMargins>
#include <QWidget>
#include <vector>

#include "app/remote/ask_cards.h"
#include "app/theme.h"

namespace quelt::app::qt {

// A box's two soft shadows, each black at 10 %: (0, 10) blur 15 spread −3
// and (0, 4) blur 6 spread −4. Qt's shadow effect has one layer, so the
// card paints them itself, into the room around its body.
class ShadowedCard final : public QWidget {
 public:
  // What the shadows need around the body, in px.
  static constexpr QMargins kRoom{12, 2, 12, 22};
  ShadowedCard(Mode mode, int radius, QWidget* parent);
  // The rounded body inside the room; the card's content goes here.
  QWidget* body() const { return body_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int radius_;
  QWidget* body_;
  std::vector<std::pair<QPointF, QImage>> shadows_;  // drawn for the body's size
};

class RemoteAskCards final : public QWidget {
 public:
  RemoteAskCards(QWidget* screen, remote::RemoteView& view);
  // Cards anew only when what they show changed; placed again each time.
  void refresh();

 private:
  void rebuild(Mode mode, int rem);

  remote::RemoteView& view_;
  std::vector<ShadowedCard*> cards_;  // children, placed by hand: their shadows' room overlaps
  std::vector<remote::AskCard> shown_;
  int shown_rem_ = 0;
  bool shown_dark_ = false;
};

}  // namespace quelt::app::qt
