/* A weston module for the Wayland tests: a seat a test types and clicks on,
 * and a report of the compositor's top-level windows (their client's pid,
 * size, title, whether they have the keyboard). The headless backend has no
 * input device of its own; this seat gives it one, and its key and button
 * events take the compositor's real path to the client.
 *
 * It reads one command a line from the FIFO $TPX_WESTON_DRIVER/in and
 * appends its answer, closed by "done ID", to $TPX_WESTON_DRIVER/out:
 *   ID list                 a line "window pid=P mapped=M focus=F size=WxH
 *                           app=A title=T" for each window of the desktop
 *                           shell protocol
 *   ID keys K...            presses and releases each key in turn: a digit,
 *                           or BackSpace Delete Tab space Up Down Home End
 *                           Return Escape F1
 *   ID click X Y TITLE      moves the pointer to X, Y of the window of that
 *                           title (its surface's pixels) and clicks there
 *   ID close [TITLE]        asks each such window (of that title) to close,
 *                           as a close button of the compositor would
 * An unknown command or key is answered with "error ..." before "done ID".
 *
 * Load it with: weston --modules=/path/weston_driver.so */
#include <errno.h>
#include <fcntl.h>
#include <libweston-desktop/libweston-desktop.h>
#include <libweston/libweston.h>
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <wayland-server.h>

/* Exported by libweston for its backends, declared in a header it does not
 * install. */
void weston_seat_init(struct weston_seat* seat, struct weston_compositor* ec, const char* seat_name);
int weston_seat_init_keyboard(struct weston_seat* seat, struct xkb_keymap* keymap);
int weston_seat_init_pointer(struct weston_seat* seat);
void notify_motion_absolute(struct weston_seat* seat, const struct timespec* time, double x, double y);
void notify_button(struct weston_seat* seat, const struct timespec* time, int32_t button,
                   enum wl_pointer_button_state state);
void notify_pointer_frame(struct weston_seat* seat);
void notify_key(struct weston_seat* seat, const struct timespec* time, uint32_t key, enum wl_keyboard_key_state state,
                enum weston_key_state_update update_state);

int wet_module_init(struct weston_compositor* compositor, int* argc, char* argv[]);

#define MAX_SURFACES 64

struct tracked {
    struct weston_surface* surface;
    struct wl_listener destroy;
};

struct driver {
    struct weston_compositor* compositor;
    struct weston_seat seat;
    struct wl_listener create_surface;
    struct tracked surfaces[MAX_SURFACES];
    char out_path[512];
    int in_fd;
    char line[4096];
    size_t used;
};

static struct driver the_driver;

static void surface_destroyed(struct wl_listener* listener, void* data)
{
    struct tracked* t = wl_container_of(listener, t, destroy);
    (void)data;
    wl_list_remove(&t->destroy.link);
    t->surface = NULL;
}

static void surface_created(struct wl_listener* listener, void* data)
{
    struct driver* d = wl_container_of(listener, d, create_surface);
    struct weston_surface* surface = data;
    for (int i = 0; i < MAX_SURFACES; i++) {
        if (d->surfaces[i].surface == NULL) {
            d->surfaces[i].surface = surface;
            d->surfaces[i].destroy.notify = surface_destroyed;
            wl_signal_add(&surface->destroy_signal, &d->surfaces[i].destroy);
            return;
        }
    }
}

static const struct {
    const char* name;
    uint32_t code;
} key_names[] = {
    {"0", KEY_0},
    {"1", KEY_1},
    {"2", KEY_2},
    {"3", KEY_3},
    {"4", KEY_4},
    {"5", KEY_5},
    {"6", KEY_6},
    {"7", KEY_7},
    {"8", KEY_8},
    {"9", KEY_9},
    {"BackSpace", KEY_BACKSPACE},
    {"Delete", KEY_DELETE},
    {"Tab", KEY_TAB},
    {"space", KEY_SPACE},
    {"Up", KEY_UP},
    {"Down", KEY_DOWN},
    {"Home", KEY_HOME},
    {"End", KEY_END},
    {"Return", KEY_ENTER},
    {"Escape", KEY_ESC},
    {"F1", KEY_F1},
};

static int key_code(const char* name, uint32_t* code)
{
    for (size_t i = 0; i < sizeof key_names / sizeof key_names[0]; i++) {
        if (strcmp(name, key_names[i].name) == 0) {
            *code = key_names[i].code;
            return 1;
        }
    }
    return 0;
}

static void list_windows(struct driver* d, FILE* out)
{
    struct weston_keyboard* keyboard = weston_seat_get_keyboard(&d->seat);
    for (int i = 0; i < MAX_SURFACES; i++) {
        struct weston_surface* surface = d->surfaces[i].surface;
        if (surface == NULL || !weston_surface_is_desktop_surface(surface))
            continue;
        struct weston_desktop_surface* ds = weston_surface_get_desktop_surface(surface);
        pid_t pid = 0;
        if (surface->resource != NULL)
            wl_client_get_credentials(wl_resource_get_client(surface->resource), &pid, NULL, NULL);
        const char* title = weston_desktop_surface_get_title(ds);
        const char* app = weston_desktop_surface_get_app_id(ds);
        fprintf(out, "window pid=%d mapped=%d focus=%d size=%dx%d app=%s title=%s\n", (int)pid,
                weston_surface_is_mapped(surface) ? 1 : 0, keyboard != NULL && keyboard->focus == surface ? 1 : 0,
                surface->width, surface->height, app != NULL && *app != '\0' ? app : "-", title != NULL ? title : "");
    }
}

static void press_keys(struct driver* d, char* keys, FILE* out)
{
    char* save = NULL;
    for (char* name = strtok_r(keys, " ", &save); name != NULL; name = strtok_r(NULL, " ", &save)) {
        uint32_t code;
        if (!key_code(name, &code)) {
            fprintf(out, "error unknown key %s\n", name);
            return;
        }
        struct timespec now;
        weston_compositor_get_time(&now);
        notify_key(&d->seat, &now, code, WL_KEYBOARD_KEY_STATE_PRESSED, STATE_UPDATE_AUTOMATIC);
        weston_compositor_get_time(&now);
        notify_key(&d->seat, &now, code, WL_KEYBOARD_KEY_STATE_RELEASED, STATE_UPDATE_AUTOMATIC);
    }
}

static void close_windows(struct driver* d, const char* title)
{
    for (int i = 0; i < MAX_SURFACES; i++) {
        struct weston_surface* surface = d->surfaces[i].surface;
        if (surface == NULL || !weston_surface_is_desktop_surface(surface))
            continue;
        struct weston_desktop_surface* ds = weston_surface_get_desktop_surface(surface);
        const char* its = weston_desktop_surface_get_title(ds);
        if (title == NULL || (its != NULL && strcmp(its, title) == 0))
            weston_desktop_surface_close(ds);
    }
}

// Moves the pointer to X, Y of the window of that title (surface
// coordinates) and clicks the left button there.
static void click(struct driver* d, char* args, FILE* out)
{
    int x = 0;
    int y = 0;
    int used = 0;
    if (sscanf(args, "%d %d %n", &x, &y, &used) != 2 || args[used] == '\0') {
        fprintf(out, "error click wants X Y TITLE\n");
        return;
    }
    const char* title = args + used;
    for (int i = 0; i < MAX_SURFACES; i++) {
        struct weston_surface* surface = d->surfaces[i].surface;
        if (surface == NULL || !weston_surface_is_desktop_surface(surface) || wl_list_empty(&surface->views))
            continue;
        const char* its = weston_desktop_surface_get_title(weston_surface_get_desktop_surface(surface));
        if (its == NULL || strcmp(its, title) != 0)
            continue;
        struct weston_view* view = wl_container_of(surface->views.next, view, surface_link);
        float gx = 0;
        float gy = 0;
        weston_view_to_global_float(view, (float)x, (float)y, &gx, &gy);
        struct timespec now;
        weston_compositor_get_time(&now);
        notify_motion_absolute(&d->seat, &now, gx, gy);
        notify_pointer_frame(&d->seat);
        notify_button(&d->seat, &now, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
        notify_pointer_frame(&d->seat);
        weston_compositor_get_time(&now);
        notify_button(&d->seat, &now, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
        notify_pointer_frame(&d->seat);
        return;
    }
    fprintf(out, "error no window %s\n", title);
}

static void run_command(struct driver* d, char* line)
{
    FILE* out = fopen(d->out_path, "a");
    if (out == NULL)
        return;
    char* save = NULL;
    char* id = strtok_r(line, " ", &save);
    char* verb = id != NULL ? strtok_r(NULL, " ", &save) : NULL;
    char* rest = verb != NULL ? strtok_r(NULL, "", &save) : NULL;
    if (verb == NULL)
        fprintf(out, "error empty command\n");
    else if (strcmp(verb, "list") == 0)
        list_windows(d, out);
    else if (strcmp(verb, "keys") == 0)
        press_keys(d, rest != NULL ? rest : (char*)"", out);
    else if (strcmp(verb, "click") == 0)
        click(d, rest != NULL ? rest : (char*)"", out);
    else if (strcmp(verb, "close") == 0)
        close_windows(d, rest);
    else
        fprintf(out, "error unknown command %s\n", verb);
    fprintf(out, "done %s\n", id != NULL ? id : "?");
    fclose(out);
}

static int input_ready(int fd, uint32_t mask, void* data)
{
    struct driver* d = data;
    (void)mask;
    for (;;) {
        ssize_t n = read(fd, d->line + d->used, sizeof d->line - 1 - d->used);
        if (n <= 0)
            break;
        d->used += (size_t)n;
        char* nl;
        while ((nl = memchr(d->line, '\n', d->used)) != NULL) {
            *nl = '\0';
            run_command(d, d->line);
            size_t taken = (size_t)(nl - d->line) + 1;
            memmove(d->line, nl + 1, d->used - taken);
            d->used -= taken;
        }
        if (d->used == sizeof d->line - 1)
            d->used = 0; /* a line longer than any command: dropped */
    }
    return 0;
}

WL_EXPORT int wet_module_init(struct weston_compositor* compositor, int* argc, char* argv[])
{
    struct driver* d = &the_driver;
    (void)argc;
    (void)argv;
    const char* dir = getenv("TPX_WESTON_DRIVER");
    if (dir == NULL || *dir == '\0') {
        weston_log("weston_driver: TPX_WESTON_DRIVER is not set\n");
        return -1;
    }
    char in_path[512];
    if (snprintf(in_path, sizeof in_path, "%s/in", dir) >= (int)sizeof in_path ||
        snprintf(d->out_path, sizeof d->out_path, "%s/out", dir) >= (int)sizeof d->out_path)
        return -1;
    if (mkfifo(in_path, 0600) != 0 && errno != EEXIST) {
        weston_log("weston_driver: cannot make %s: %s\n", in_path, strerror(errno));
        return -1;
    }
    /* Read and write: the FIFO always has a writer, so a test's writes
     * that come and go never read as the end of the file. */
    d->in_fd = open(in_path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (d->in_fd < 0)
        return -1;
    d->compositor = compositor;
    weston_seat_init(&d->seat, compositor, "tpx-driver");
    if (weston_seat_init_keyboard(&d->seat, NULL) != 0) {
        weston_log("weston_driver: no keyboard for the seat\n");
        return -1;
    }
    weston_seat_init_pointer(&d->seat);
    d->create_surface.notify = surface_created;
    wl_signal_add(&compositor->create_surface_signal, &d->create_surface);
    wl_event_loop_add_fd(wl_display_get_event_loop(compositor->wl_display), d->in_fd, WL_EVENT_READABLE, input_ready,
                         d);
    /* Ready once this file is there. */
    FILE* out = fopen(d->out_path, "a");
    if (out != NULL)
        fclose(out);
    return 0;
}
