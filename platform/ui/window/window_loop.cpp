#include "window/window_loop.hpp"

#include <SDL2/SDL.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include "orvu_ui/frame_request.hpp"
#include "orvu_ui/painter.hpp"
#include "orvu_ui/text.hpp"
#include "orvu_ui/theme.hpp"
#include "orvu_ui/window_capture.hpp"
#include "orvu_ui/window_close.hpp"
#include "window/chosen_scale.hpp"
#include "window/sdl_events.hpp"
#include "window/storage_banner.hpp"
#include "window/wayland_guard.hpp"
#include "window/x11_guard.hpp"

namespace orvu_ui {

namespace {

std::mutex capture_mutex;
std::optional<std::filesystem::path> capture_request;

std::optional<std::filesystem::path> take_capture_request() {
    std::lock_guard lock(capture_mutex);
    return std::exchange(capture_request, std::nullopt);
}

// Reads back what the renderer is about to present and writes it as a PNG.
void capture(SDL_Renderer* renderer, int width, int height, const std::filesystem::path& png) {
    auto canvas = Canvas::create(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    if (canvas.is_error()) return;
    canvas.value().flush();
    uint8_t* pixels = canvas.value().mutable_pixels();
    if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels,
                             static_cast<int>(canvas.value().stride_bytes())) != 0)
        return;
    // The window is opaque; some renderers leave the read-back alpha at zero.
    for (int y = 0; y < height; ++y) {
        uint8_t* row = pixels + static_cast<size_t>(y) * canvas.value().stride_bytes();
        for (int x = 0; x < width; ++x) row[4 * x + 3] = 0xff;
    }
    canvas.value().mark_dirty();
    auto temporary = png.string() + ".part";
    if (canvas.value().write_png(temporary).has_value()) {
        std::error_code ec;
        std::filesystem::rename(temporary, png, ec);
    }
}

// The loop draws only when something happened: input, a document change, a delay the
// application or the store asked for, an animation, or a wake() from another thread. It
// still looks up this often while asleep, because an ending signal only sets a flag.
constexpr int longest_sleep_ms = 500;

// How long one round of the loop handles queued input before it draws a frame and lets the
// store save: a flood of input never starves either.
constexpr auto input_slice = std::chrono::milliseconds(30);

// How long queued input that arrived before a close request is still handled; what is left
// then is dropped (and counted on stderr) so that closing never waits on a long queue.
constexpr auto close_grace = std::chrono::seconds(2);

// --- Orderly ends ---
// SIGTERM, SIGINT and SIGHUP ask the loop to end; it saves and returns. A lost X connection
// cannot be returned from (Xlib exits after its handler), so the handler saves first. An X
// error about our own window (another client destroyed it) ends the loop like a close.

volatile sig_atomic_t end_signal = 0;

void on_end_signal(int signal) {
    end_signal = signal;
}

// Set while a loop runs.
persist::Store* store_to_rescue = nullptr;
const std::function<void()>* before_last_save = nullptr;

void rescue_store() {
    std::fprintf(stderr, "the connection to the display was lost; saving the workspace before exiting\n");
    if (before_last_save && *before_last_save) (*before_last_save)();
    if (store_to_rescue) store_to_rescue->finish();
}

// The drivers that show a window someone can see; SDL's fallbacks (offscreen, dummy, KMS)
// would run on with nothing on screen.
bool is_real_driver(const char* name) {
    return name != nullptr && (std::strcmp(name, "x11") == 0 || std::strcmp(name, "wayland") == 0);
}

template <class T, void (*destroy)(T*)>
struct SdlHandle {
    T* raw = nullptr;
    explicit SdlHandle(T* p = nullptr) : raw(p) {}
    SdlHandle(const SdlHandle&) = delete;
    SdlHandle& operator=(const SdlHandle&) = delete;
    ~SdlHandle() { reset(); }
    void reset(T* p = nullptr) {
        if (raw) destroy(raw);
        raw = p;
    }
    explicit operator bool() const { return raw != nullptr; }
};

using WindowHandle = SdlHandle<SDL_Window, SDL_DestroyWindow>;
using RendererHandle = SdlHandle<SDL_Renderer, SDL_DestroyRenderer>;
using TextureHandle = SdlHandle<SDL_Texture, SDL_DestroyTexture>;

// Device pixels per unit of the window's own size and pointer positions: 1 on X11, the
// output's buffer scale on a HiDPI Wayland window.
double pixels_per_window_unit(SDL_Window* window, SDL_Renderer* renderer) {
    int window_w = 0, window_h = 0, pixels_w = 0, pixels_h = 0;
    SDL_GetWindowSize(window, &window_w, &window_h);
    SDL_GetRendererOutputSize(renderer, &pixels_w, &pixels_h);
    if (window_w <= 0 || pixels_w <= 0) return 1;
    return static_cast<double>(pixels_w) / window_w;
}

// A user-chosen scale wins (ORVU_SCALE, then GDK_SCALE); otherwise the ratio of the
// drawable to the window, which is above 1 on HiDPI Wayland and macOS-style backends and
// follows the window to another output.
double scale_for(SDL_Window* window, SDL_Renderer* renderer) {
    if (auto chosen = chosen_scale()) return *chosen;
    return pixels_per_window_unit(window, renderer);
}

// Starts SDL's video on a display someone can see. SDL_VIDEODRIVER may pick x11 or
// wayland; otherwise the one the session names comes first.
orvu::Result<void> start_video() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // our own handlers save first
    x11_guard::install_handlers(rescue_store);
    std::vector<std::string> drivers;
    if (const char* chosen = std::getenv("SDL_VIDEODRIVER"); chosen != nullptr && *chosen != '\0') {
        if (!is_real_driver(chosen))
            return orvu::Error::from(std::string("SDL_VIDEODRIVER=") + chosen +
                                     " shows no window (only x11 and wayland do)");
        drivers.push_back(chosen);
    } else {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        const char* x11 = std::getenv("DISPLAY");
        if (wayland != nullptr && *wayland != '\0') drivers.push_back("wayland");
        if (x11 != nullptr && *x11 != '\0') drivers.push_back("x11");
    }
    std::string failures;
    for (const auto& driver : drivers) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, driver.c_str());
        if (SDL_Init(SDL_INIT_VIDEO) == 0) {
            if (is_real_driver(SDL_GetCurrentVideoDriver())) return {};
            SDL_Quit();
        }
        failures += (failures.empty() ? "" : "; ") + driver + ": " + SDL_GetError();
    }
    return orvu::Error::from(failures.empty() ? "neither DISPLAY nor WAYLAND_DISPLAY is set" : failures);
}

class WindowLoop final : public WindowHost {
  public:
    explicit WindowLoop(const LaunchDescriptor& descriptor) : m_descriptor(descriptor) {}
    ~WindowLoop() override {
        m_texture.reset();
        m_renderer.reset();
        m_window.reset();
        SDL_Quit();
    }

    orvu::Result<void> open(WindowSize size) {
        Uint32 flags = SDL_WINDOW_SHOWN;
        if (m_descriptor.resizable) flags |= SDL_WINDOW_RESIZABLE;
        if (m_descriptor.high_dpi) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
        if (m_descriptor.borderless) flags |= SDL_WINDOW_BORDERLESS;
        if (m_descriptor.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        const std::string& title =
            m_descriptor.title.empty() ? m_descriptor.application_id : m_descriptor.title;
        int width = static_cast<int>(std::clamp<uint32_t>(size.width, 1, 16384));
        int height = static_cast<int>(std::clamp<uint32_t>(size.height, 1, 16384));
        m_window.reset(SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                        height, flags));
        if (!m_window) return orvu::Error::from(std::string("cannot open the window: ") + SDL_GetError());
        m_renderer.reset(SDL_CreateRenderer(m_window.raw, -1, SDL_RENDERER_ACCELERATED));
        if (!m_renderer) m_renderer.reset(SDL_CreateRenderer(m_window.raw, -1, SDL_RENDERER_SOFTWARE));
        if (!m_renderer)
            return orvu::Error::from(std::string("cannot draw into the window: ") + SDL_GetError());
        // The size asked for is logical: at scale 2 the window is twice as many device pixels
        // across. Where the backend already counts in logical units (a HiDPI Wayland window)
        // the factor is 1 and nothing changes.
        double unit = pixels_per_window_unit(m_window.raw, m_renderer.raw);
        double grow = scale_for(m_window.raw, m_renderer.raw) / unit;
        auto units = [grow](int logical) {
            return static_cast<int>(std::clamp(std::lround(logical * grow), 1L, 16384L));
        };
        if (std::abs(grow - 1) > 1e-6) {
            SDL_SetWindowSize(m_window.raw, units(width), units(height));
            SDL_SetWindowPosition(m_window.raw, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        }
        SDL_SetWindowMinimumSize(m_window.raw, units(320), units(240));
        m_theme = Theme::dark();
        x11_guard::watch(m_window.raw);
        return {};
    }

    int run(Widget& root, persist::Store& store, ActionHost& actions) override {
        m_root = &root;
        m_store = &store;
        m_actions = &actions;
        actions.on_operation = [&root](const orvu_actions::EncodedAction& operation) {
            return root.perform_operation(operation);
        };
        store_to_rescue = &store;
        before_last_save = &m_descriptor.before_last_save;
        end_signal = 0;
        struct sigaction on_end {};
        on_end.sa_handler = on_end_signal;
        sigemptyset(&on_end.sa_mask);
        struct sigaction previous[3]{};
        const int signals[3] = {SIGTERM, SIGINT, SIGHUP};
        for (int i = 0; i < 3; ++i) sigaction(signals[i], &on_end, &previous[i]);

        SDL_StartTextInput();
        bool running = true;
        bool dirty = true;
        while (running) {
            if (close_requested()) break;
            SDL_Event event;
            bool animating = root.needs_animation_frame();
            std::optional<Instant> due = next_due(root, store);
            bool have_event = animating || dirty ? SDL_PollEvent(&event) == 1
                                                 : SDL_WaitEventTimeout(&event, sleep_ms(due)) == 1;
            auto slice_end = std::chrono::steady_clock::now() + input_slice;
            while (have_event && running) {
                handle(event, running, dirty);
                if (std::chrono::steady_clock::now() >= slice_end) break;
                have_event = SDL_PollEvent(&event) == 1;
            }
            if (!running || close_requested()) break;
            Instant now = Clock::now();
            bool timer = due && now >= *due;
            if (dirty || animating || timer || take_frame_request() || document_moved(store)) {
                remember_document(store);
                frame();
            }
            store.tick(now);
            dirty = false;
        }
        SDL_StopTextInput();
        if (end_signal != 0)
            std::fprintf(stderr, "ending on signal %d; saving the workspace\n", int(end_signal));
        // The last save; finish() says on stderr what could not be saved.
        if (m_descriptor.before_last_save) m_descriptor.before_last_save();
        store.finish();
        for (int i = 0; i < 3; ++i) sigaction(signals[i], &previous[i], nullptr);
        store_to_rescue = nullptr;
        before_last_save = nullptr;
        actions.on_operation = nullptr;
        return m_exit_status;
    }

  private:
    // The earliest of the delays the application and the store wait out.
    static std::optional<Instant> next_due(const Widget& root, const persist::Store& store) {
        std::optional<Instant> due = root.wake_at();
        if (auto save = store.next_tick_at(); save && (!due || *save < *due)) due = save;
        return due;
    }
    static int sleep_ms(std::optional<Instant> due) {
        if (!due) return longest_sleep_ms;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
        return static_cast<int>(std::clamp<decltype(left)>(left, 0, longest_sleep_ms));
    }
    // Whether the document, or the store's notice about it, changed since the last frame
    // (another thread's dispatch, a commit by a save, a change the last frame made itself).
    bool document_moved(const persist::Store& store) const {
        const auto& doc = store.document();
        return doc.pending_ops() != m_seen_pending || store.notice_revision() != m_seen_notice ||
               doc.heads() != m_seen_heads;
    }
    void remember_document(const persist::Store& store) {
        m_seen_heads = store.document().heads();
        m_seen_pending = store.document().pending_ops();
        m_seen_notice = store.notice_revision();
    }

    // A signal, the window destroyed under us, the application's own close, or a close
    // request anywhere in the queue. Input that came before it (keys typed just before a
    // signal included) is still handled for a short while; the rest is dropped.
    bool close_requested() {
        bool ending = end_signal != 0 || x11_guard::window_destroyed();
        if (!ending && window::take_close_request())
            ending = !m_descriptor.can_close || m_descriptor.can_close();
        if (!ending) {
            SDL_PumpEvents();
            SDL_Event quit;
            if (SDL_PeepEvents(&quit, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_APP_TERMINATING) <= 0) return false;
            // A quit the user asked for can be declined; one that says the display is gone
            // (SDL's report of a lost Wayland connection) or the system's ending cannot.
            if (quit.type == SDL_QUIT && !display_lost() && m_descriptor.can_close &&
                !m_descriptor.can_close()) {
                SDL_FlushEvent(SDL_QUIT);
                return false;
            }
        }
        drain_before_close();
        return true;
    }

    bool display_lost() {
        if (!wayland_guard::connection_lost(m_window.raw)) return false;
        if (!m_said_display_lost)
            std::fprintf(stderr,
                         "the connection to the display was lost; saving the workspace before exiting\n");
        m_said_display_lost = true;
        return true;
    }

    void drain_before_close() {
        auto give_up = std::chrono::steady_clock::now() + close_grace;
        size_t dropped = 0;
        bool running = true, dirty = false;
        SDL_Event event;
        while (SDL_PollEvent(&event) == 1) {
            if (event.type == SDL_QUIT || event.type == SDL_APP_TERMINATING) continue;
            if (std::chrono::steady_clock::now() < give_up)
                handle(event, running, dirty);
            else
                ++dropped;
        }
        if (dropped > 0)
            std::fprintf(stderr, "closing: %zu input events that came before the close were not handled\n",
                         dropped);
    }

    void handle(const SDL_Event& event, bool& running, bool& dirty) {
        switch (event.type) {
            case SDL_QUIT:
                if (display_lost() || !m_descriptor.can_close || m_descriptor.can_close()) running = false;
                return;
            case SDL_APP_TERMINATING:
                // The system ends the application: nothing is asked, the last save follows.
                running = false;
                return;
            case SDL_SYSWMEVENT:
                x11_guard::note_event(event);
                if (x11_guard::window_destroyed()) running = false;
                return;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE &&
                    (!m_descriptor.can_close || m_descriptor.can_close()))
                    running = false;
                if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                    event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) {
                    // Tell the widget its new logical size and scale before the next frame.
                    m_scale = scale_for(m_window.raw, m_renderer.raw);
                    int pixels_w = 0, pixels_h = 0;
                    SDL_GetRendererOutputSize(m_renderer.raw, &pixels_w, &pixels_h);
                    ResizeEvent resize{static_cast<uint32_t>(std::max(0.0, pixels_w / m_scale)),
                                       static_cast<uint32_t>(std::max(0.0, pixels_h / m_scale)),
                                       static_cast<float>(m_scale)};
                    deliver(resize, dirty);
                    dirty = true;
                }
                if (event.window.event == SDL_WINDOWEVENT_EXPOSED) dirty = true;
                if (event.window.event == SDL_WINDOWEVENT_LEAVE) {
                    PointerEvent leave;
                    leave.kind = PointerEvent::Kind::Leave;
                    deliver(leave, dirty);
                }
                return;
            default:
                break;
        }
        auto translated = translate_sdl_event(event);
        if (event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT) SDL_free(event.drop.file);
        if (!translated) return;
        // SDL reports positions in window units; widgets get device pixels.
        double unit = pixels_per_window_unit(m_window.raw, m_renderer.raw);
        if (auto* pointer = std::get_if<PointerEvent>(&*translated)) {
            pointer->x = static_cast<float>(pointer->x * unit);
            pointer->y = static_cast<float>(pointer->y * unit);
        } else if (auto* wheel = std::get_if<WheelEvent>(&*translated)) {
            wheel->x = static_cast<float>(wheel->x * unit);
            wheel->y = static_cast<float>(wheel->y * unit);
        }
        deliver(*translated, dirty);
    }

    void deliver(const Event& event, bool& dirty) {
        // The banner about the workspace file lies over the application and takes its own
        // clicks first.
        if (const auto* pointer = std::get_if<PointerEvent>(&event); pointer && m_banner.visible()) {
            Point at{pointer->x / m_scale, pointer->y / m_scale};
            if (pointer->kind == PointerEvent::Kind::Move) {
                m_banner.on_move(at, TextRenderer::shared(), m_logical_width);
                dirty = true;
            } else if (pointer->kind == PointerEvent::Kind::Press &&
                       m_banner.on_press(at, TextRenderer::shared(), m_logical_width, *m_store)) {
                dirty = true;
                return;
            }
        }
        EventContext context{m_scale, Clock::now(), m_actions};
        // The application lies below the banner's strip: positions are moved into its frame.
        Event shifted = event;
        float dy = static_cast<float>(m_banner_strip * m_scale);
        if (auto* pointer = std::get_if<PointerEvent>(&shifted)) pointer->y -= dy;
        if (auto* wheel = std::get_if<WheelEvent>(&shifted)) wheel->y -= dy;
        if (m_root->handle_event(shifted, context)) dirty = true;
    }

    void frame() {
        int window_w = 0, window_h = 0, pixels_w = 0, pixels_h = 0;
        SDL_GetWindowSize(m_window.raw, &window_w, &window_h);
        SDL_GetRendererOutputSize(m_renderer.raw, &pixels_w, &pixels_h);
        if (window_w <= 0 || window_h <= 0 || pixels_w <= 0 || pixels_h <= 0) return;
        m_scale = scale_for(m_window.raw, m_renderer.raw);
        // With a chosen scale the logical size shrinks instead of the pixels growing.
        Size logical{pixels_w / m_scale, pixels_h / m_scale};
        m_logical_width = logical.width;

        if (!m_canvas || m_canvas->width_px() != static_cast<uint32_t>(pixels_w) ||
            m_canvas->height_px() != static_cast<uint32_t>(pixels_h)) {
            auto canvas = Canvas::create(static_cast<uint32_t>(pixels_w), static_cast<uint32_t>(pixels_h));
            if (canvas.is_error()) return;
            m_canvas.emplace(canvas.release_value());
            m_texture.reset(SDL_CreateTexture(m_renderer.raw, SDL_PIXELFORMAT_ARGB8888,
                                              SDL_TEXTUREACCESS_STREAMING, pixels_w, pixels_h));
            if (!m_texture) return;
        }

        // Notices about the workspace file are the banner's; the application keeps its own.
        SyncContext sync{Clock::now(), &m_store->document(), nullptr, m_actions};
        m_root->sync(sync);
        m_banner.update(*m_store);
        // The banner takes a strip along the top; the application gets the rest.
        m_banner_strip =
            std::min(m_banner.strip_height(TextRenderer::shared(), logical.width), logical.height);
        Size below{logical.width, logical.height - m_banner_strip};
        auto layout = m_root->build_layout(LayoutContext{below, m_scale});
        if (layout.is_error()) {
            std::fprintf(stderr, "layout failed: %s\n", layout.error().message.c_str());
            return;
        }
        m_root->apply_layout(Rect{0, 0, below.width, below.height});
        {
            TextRenderer& text = TextRenderer::shared();
            Painter painter(*m_canvas, m_scale, text);
            painter.clear(m_theme.colors.window_background);
            PaintContext context{painter, text, m_theme, m_scale, Clock::now()};
            painter.push_transform(Transform::translate(0, m_banner_strip));
            painter.push_clip(Rect{0, 0, below.width, below.height});
            m_root->draw(context);
            painter.pop_clip();
            painter.pop_transform();
            m_banner.draw(painter, text, m_theme, logical.width);
            // A broken frame is still shown (the next may be whole); say so once.
            if (auto drawn = painter.status(); drawn.is_error() && !m_reported_draw_failure) {
                std::fprintf(stderr, "%s\n", drawn.error().message.c_str());
                m_reported_draw_failure = true;
            }
        }
        m_canvas->flush();
        // cairo's ARGB32 and SDL's ARGB8888 share their byte layout on little-endian machines.
        SDL_UpdateTexture(m_texture.raw, nullptr, m_canvas->pixels(),
                          static_cast<int>(m_canvas->stride_bytes()));
        SDL_RenderClear(m_renderer.raw);
        SDL_RenderCopy(m_renderer.raw, m_texture.raw, nullptr, nullptr);
        if (auto png = take_capture_request()) capture(m_renderer.raw, pixels_w, pixels_h, *png);
        SDL_RenderPresent(m_renderer.raw);
    }

    const LaunchDescriptor& m_descriptor;
    std::vector<automerge::ChangeHash> m_seen_heads;
    size_t m_seen_pending = 0;
    uint64_t m_seen_notice = 0;
    Widget* m_root = nullptr;
    persist::Store* m_store = nullptr;
    ActionHost* m_actions = nullptr;
    StorageBanner m_banner;
    double m_banner_strip = 0;  // logical pixels above the application
    bool m_said_display_lost = false;
    double m_logical_width = 0;
    WindowHandle m_window;
    RendererHandle m_renderer;
    TextureHandle m_texture;
    std::optional<Canvas> m_canvas;
    Theme m_theme;
    double m_scale = 1;
    bool m_reported_draw_failure = false;
    int m_exit_status = 0;
};

}  // namespace

namespace window {

void request_capture(std::filesystem::path png) {
    {
        std::lock_guard lock(capture_mutex);
        capture_request = std::move(png);
    }
    request_frame();
}

void wake() {
    request_frame();
}

}  // namespace window

orvu::Result<std::unique_ptr<WindowHost>> WindowHost::open(const LaunchDescriptor& descriptor,
                                                           WindowSize size) {
    TRY(start_video());
    auto loop = std::make_unique<WindowLoop>(descriptor);
    TRY(loop->open(size));
    return std::unique_ptr<WindowHost>(std::move(loop));
}

int run_window_loop(const LaunchDescriptor& descriptor, WindowSize size, Widget& root, persist::Store& store,
                    ActionHost& actions) {
    auto window = WindowHost::open(descriptor, size);
    if (window.is_error()) {
        std::fprintf(stderr, "cannot open the window: %s\n", window.error().message.c_str());
        return 2;
    }
    return window.value()->run(root, store, actions);
}

}  // namespace orvu_ui
