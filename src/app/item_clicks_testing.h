// Clicks on drawn item rows run through the real jobs on a fake executor:
// each click's job runs to its end and hands back the notice it ended in.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string_view>
#include <vector>

#include "app/fake_executor.h"
#include "app/item_rows.h"

namespace quelt::app {

class ItemClickHooks final : public AppHooks {
 public:
  bool quitting() const override { return false; }
  bool window_open(WindowId) const override { return true; }
  void show_notice(WindowId, Notice notice) override { notices.push_back(std::move(notice)); }
  void refresh_host_state() override {}
  std::vector<Notice> notices;
};

class ItemClicks {
 public:
  Notice click(const ItemActions& actions, std::string_view id) {
    EXPECT_TRUE(actions.click(id, app_, 1, ops_)) << id;
    ui_->run_ready();
    EXPECT_TRUE(background_->run_oldest()) << id;
    ui_->run_ready();
    if (hooks_.notices.empty()) return {Notice::Kind::error, "(no notice)"};
    Notice last = hooks_.notices.back();
    hooks_.notices.clear();
    return last;
  }

 private:
  std::shared_ptr<FakeUi> ui_ = std::make_shared<FakeUi>();
  std::shared_ptr<FakeBackground> background_ = std::make_shared<FakeBackground>();
  ItemClickHooks hooks_;
  std::shared_ptr<AppContext> app_ = std::make_shared<AppContext>(AppContext{ui_, background_, &hooks_});
  boost::asio::io_context io_;
  std::shared_ptr<const JobOps> ops_ = std::make_shared<const JobOps>(job_ops_default(io_));
};

}  // namespace quelt::app
