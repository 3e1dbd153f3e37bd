// The rows of the four lists whose buttons act on one item at once: the
// requests waiting for an answer, the viewers connected now, the devices
// holding a pass and the devices getting notifications. Each button's job is
// made while the row is drawn, from the item as it was then; a click runs
// that job, so an item that has gone since gets the action's own answer and
// never the item that took its place on the list.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/click_table.h"
#include "app/job_table.h"
#include "app/jobs.h"
#include "app/page.h"
#include "app/rows.h"
#include "app/snapshot.h"

namespace quelt::app {

// The jobs of one draw's buttons, by control id.
class ItemActions : public ClickTable<AppJob> {
 public:
  // Hands the job drawn under `id` to the one runner; whether there was one.
  bool click(std::string_view id, const std::shared_ptr<AppContext>& app, WindowId window,
             const std::shared_ptr<const JobOps>& ops) const;
};

// "request-{id}": the hand in the warning colour, "Waiting for you to
// answer", "deny-{id}" and "allow-{id}".
void render_waiting_requests(const std::vector<PendingRow>& requests, std::vector<Row>& out, ItemActions& actions);
// "viewer-{id}": the name alone and "end-{id}".
void render_list_rows(const std::vector<ViewerRow>& viewers, std::vector<Row>& out, ItemActions& actions);
// "pass-{id}": the scope and the time left, "revoke-{id}".
void render_revocable_rows(const std::vector<DeviceRow>& passes, uint64_t now, std::vector<Row>& out,
                           ItemActions& actions);
// "push-{id}": the device's label, "test-{id}" and "off-{id}".
void render_notification_devices(const std::vector<PushDevice>& devices, std::vector<Row>& out, ItemActions& actions);

// The time left until `expires`; "expired" once it has passed, as a pass
// can stay listed until the next refresh drops it.
std::string pass_time_left(uint64_t expires, uint64_t now);

}  // namespace quelt::app
