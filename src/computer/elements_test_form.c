/* A small GTK 3 form whose controls the element tests read, press and fill.
 * Prints "ready" once shown and one line per thing done to it. With a
 * number N it adds N more buttons (for the snapshot benchmark). */
#include <gtk/gtk.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void say(const char* fmt, const char* what) {
  printf(fmt, what);
  putchar('\n');
  fflush(stdout);
}

static void named(GtkWidget* w, const char* name) { atk_object_set_name(gtk_widget_get_accessible(w), name); }

static void on_changed(GtkEditable* e, gpointer tag) { say((const char*)tag, gtk_entry_get_text(GTK_ENTRY(e))); }

static void on_start(GtkButton* b, gpointer unused) {
  (void)unused;
  say("pressed %s", gtk_button_get_label(b));
  gtk_button_set_label(b, strcmp(gtk_button_get_label(b), "Start") == 0 ? "Stop" : "Start");
}

static void on_toggled(GtkToggleButton* t, gpointer unused) {
  (void)unused;
  say("subscribe %s", gtk_toggle_button_get_active(t) ? "on" : "off");
}

static gboolean on_label_click(GtkWidget* w, GdkEventButton* ev, gpointer unused) {
  (void)unused;
  GtkAllocation a;
  gtk_widget_get_allocation(w, &a);
  char where[64];
  snprintf(where, sizeof where, "%.0f,%.0f of %d,%d", ev->x, ev->y, a.width, a.height);
  const gboolean middle = fabs(ev->x - a.width / 2.0) <= 3 && fabs(ev->y - a.height / 2.0) <= 3;
  say("clicked Help page in the middle: %s", middle ? "yes" : where);
  return TRUE;
}

/* Groups of four digits, as card numbers are shown. */
static void on_card(GtkEditable* e, gpointer unused) {
  (void)unused;
  static gboolean busy = FALSE;
  if (busy) return;
  const char* t = gtk_entry_get_text(GTK_ENTRY(e));
  GString* out = g_string_new(NULL);
  int digits = 0;
  for (const char* p = t; *p; ++p) {
    if (*p < '0' || *p > '9') continue;
    if (digits > 0 && digits % 4 == 0) g_string_append_c(out, ' ');
    g_string_append_c(out, *p);
    ++digits;
  }
  busy = TRUE;
  if (strcmp(out->str, t) != 0) gtk_entry_set_text(GTK_ENTRY(e), out->str);
  busy = FALSE;
  say("card %s", out->str);
  g_string_free(out, TRUE);
}

static gboolean ready(gpointer unused) {
  (void)unused;
  say("%s", "ready");
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "Quelt form");
  gtk_window_move(GTK_WINDOW(win), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(win), 420, 520);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(win), box);

  GtkWidget* name = gtk_entry_new();
  named(name, "Name");
  g_signal_connect(name, "changed", G_CALLBACK(on_changed), "name %s");
  gtk_box_pack_start(GTK_BOX(box), name, FALSE, FALSE, 0);

  GtkWidget* password = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
  named(password, "Password");
  gtk_box_pack_start(GTK_BOX(box), password, FALSE, FALSE, 0);

  GtkWidget* check = gtk_check_button_new_with_label("Subscribe");
  g_signal_connect(check, "toggled", G_CALLBACK(on_toggled), NULL);
  gtk_box_pack_start(GTK_BOX(box), check, FALSE, FALSE, 0);

  GtkWidget* start = gtk_button_new_with_label("Start");
  g_signal_connect(start, "clicked", G_CALLBACK(on_start), NULL);
  gtk_box_pack_start(GTK_BOX(box), start, FALSE, FALSE, 0);

  GtkWidget* del = gtk_button_new_with_label("Delete");
  gtk_widget_set_sensitive(del, FALSE);
  gtk_box_pack_start(GTK_BOX(box), del, FALSE, FALSE, 0);

  /* A link-like label that offers no action: only a click reaches it. */
  GtkWidget* help_box = gtk_event_box_new();
  GtkWidget* help = gtk_label_new("Help page");
  atk_object_set_role(gtk_widget_get_accessible(help), ATK_ROLE_LINK);
  gtk_container_add(GTK_CONTAINER(help_box), help);
  g_signal_connect(help_box, "button-press-event", G_CALLBACK(on_label_click), NULL);
  gtk_box_pack_start(GTK_BOX(box), help_box, FALSE, FALSE, 8);

  GtkWidget* account = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(account), "ACME-7");
  gtk_editable_set_editable(GTK_EDITABLE(account), FALSE);
  named(account, "Account");
  gtk_box_pack_start(GTK_BOX(box), account, FALSE, FALSE, 0);

  GtkWidget* card = gtk_entry_new();
  named(card, "Card number");
  g_signal_connect(card, "changed", G_CALLBACK(on_card), NULL);
  gtk_box_pack_start(GTK_BOX(box), card, FALSE, FALSE, 0);

  const int extra = argc > 1 ? atoi(argv[1]) : 0;
  if (extra > 0) {
    GtkWidget* scroll = gtk_scrolled_window_new(NULL, NULL);
    gtk_widget_set_size_request(scroll, 400, 200);
    GtkWidget* more = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(scroll), more);
    for (int i = 0; i < extra; ++i) {
      char label[32];
      snprintf(label, sizeof label, "Extra %d", i);
      gtk_box_pack_start(GTK_BOX(more), gtk_button_new_with_label(label), FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
  }

  gtk_widget_show_all(win);
  gtk_widget_grab_focus(start);
  gtk_window_present(GTK_WINDOW(win)); /* no window manager: this sets the X input focus */
  g_timeout_add(300, ready, NULL);
  gtk_main();
  return 0;
}
