#include "window/window_loop.hpp"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "orvu_ui/painter.hpp"
#include "orvu_ui/text.hpp"
#include "orvu_ui/theme.hpp"
#include "orvu_ui/window_capture.hpp"
#include "orvu_ui/window_close.hpp"
#include "window/sdl_events.hpp"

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

// How long the loop sleeps when nothing happens; sync still runs this often so that
// changes arriving from elsewhere show up.
constexpr int idle_wait_ms = 250;

struct SdlSession {
    bool ok = false;
    SdlSession() { ok = SDL_Init(SDL_INIT_VIDEO) == 0; }
    ~SdlSession() {
        if (ok) SDL_Quit();
    }
};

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

// A user-chosen scale wins (ORVU_SCALE, then GDK_SCALE); otherwise the ratio of the
// drawable to the window, which is above 1 on HiDPI Wayland and macOS-style backends.
double scale_for(SDL_Window* window, SDL_Renderer* renderer) {
    for (const char* name : {"ORVU_SCALE", "GDK_SCALE"}) {
        if (const char* value = std::getenv(name)) {
            char* end = nullptr;
            double scale = std::strtod(value, &end);
            if (end != value && scale >= 0.5 && scale <= 4) return scale;
        }
    }
    int window_w = 0, window_h = 0, pixels_w = 0, pixels_h = 0;
    SDL_GetWindowSize(window, &window_w, &window_h);
    SDL_GetRendererOutputSize(renderer, &pixels_w, &pixels_h);
    if (window_w <= 0 || pixels_w <= 0) return 1;
    return static_cast<double>(pixels_w) / window_w;
}

class WindowLoop {
  public:
    WindowLoop(const LaunchDescriptor& descriptor, Widget& root, persist::Store& store, ActionHost& actions)
        : m_descriptor(descriptor), m_root(root), m_store(store), m_actions(actions) {}

    int run(WindowSize size) {
        if (!open(size)) return 2;
        SDL_StartTextInput();
        bool running = true;
        bool dirty = true;
        while (running) {
            SDL_Event event;
            bool animating = m_root.needs_animation_frame();
            bool have_event = animating ? SDL_PollEvent(&event) == 1
                                        : SDL_WaitEventTimeout(&event, dirty ? 0 : idle_wait_ms) == 1;
            while (have_event) {
                if (!handle(event, running, dirty)) break;
                have_event = SDL_PollEvent(&event) == 1;
            }
            // The application's own close (a shortcut) goes the close button's way.
            if (window::take_close_request() && (!m_descriptor.can_close || m_descriptor.can_close()))
                running = false;
            if (!running) break;
            frame();
            m_store.tick(persist::Store::Clock::now());
            dirty = false;
        }
        SDL_StopTextInput();
        if (auto saved = m_store.save(); saved.is_error())
            std::fprintf(stderr, "the workspace could not be saved: %s\n", saved.error().message.c_str());
        return m_exit_status;
    }

  private:
    bool open(WindowSize size) {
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
        if (!m_window) {
            std::fprintf(stderr, "cannot open the window: %s\n", SDL_GetError());
            return false;
        }
        SDL_SetWindowMinimumSize(m_window.raw, 320, 240);
        m_renderer.reset(SDL_CreateRenderer(m_window.raw, -1, SDL_RENDERER_ACCELERATED));
        if (!m_renderer) m_renderer.reset(SDL_CreateRenderer(m_window.raw, -1, SDL_RENDERER_SOFTWARE));
        if (!m_renderer) {
            std::fprintf(stderr, "cannot draw into the window: %s\n", SDL_GetError());
            return false;
        }
        m_theme = Theme::dark();
        return true;
    }

    // Returns false when the event queue should stop being drained this round.
    bool handle(const SDL_Event& event, bool& running, bool& dirty) {
        switch (event.type) {
            case SDL_QUIT:
                if (!m_descriptor.can_close || m_descriptor.can_close()) running = false;
                return true;
            case SDL_WINDOWEVENT:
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
                return true;
            default:
                break;
        }
        auto translated = translate_sdl_event(event);
        if (event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT) SDL_free(event.drop.file);
        if (translated) deliver(*translated, dirty);
        return true;
    }

    void deliver(const Event& event, bool& dirty) {
        EventContext context{m_scale, Clock::now(), &m_actions};
        if (m_root.handle_event(event, context)) dirty = true;
    }

    void frame() {
        int window_w = 0, window_h = 0, pixels_w = 0, pixels_h = 0;
        SDL_GetWindowSize(m_window.raw, &window_w, &window_h);
        SDL_GetRendererOutputSize(m_renderer.raw, &pixels_w, &pixels_h);
        if (window_w <= 0 || window_h <= 0 || pixels_w <= 0 || pixels_h <= 0) return;
        m_scale = scale_for(m_window.raw, m_renderer.raw);
        // With a chosen scale the logical size shrinks instead of the pixels growing.
        Size logical{pixels_w / m_scale, pixels_h / m_scale};

        if (!m_canvas || m_canvas->width_px() != static_cast<uint32_t>(pixels_w) ||
            m_canvas->height_px() != static_cast<uint32_t>(pixels_h)) {
            auto canvas = Canvas::create(static_cast<uint32_t>(pixels_w), static_cast<uint32_t>(pixels_h));
            if (canvas.is_error()) return;
            m_canvas.emplace(canvas.release_value());
            m_texture.reset(SDL_CreateTexture(m_renderer.raw, SDL_PIXELFORMAT_ARGB8888,
                                              SDL_TEXTUREACCESS_STREAMING, pixels_w, pixels_h));
            if (!m_texture) return;
        }

        SyncContext sync{Clock::now(), &m_store.document(), m_store.notice() ? &*m_store.notice() : nullptr,
                         &m_actions};
        m_root.sync(sync);
        auto layout = m_root.build_layout(LayoutContext{logical, m_scale});
        if (layout.is_error()) {
            std::fprintf(stderr, "layout failed: %s\n", layout.error().message.c_str());
            return;
        }
        m_root.apply_layout(Rect{0, 0, logical.width, logical.height});
        {
            TextRenderer& text = TextRenderer::shared();
            Painter painter(*m_canvas, m_scale, text);
            painter.clear(m_theme.colors.window_background);
            PaintContext context{painter, text, m_theme, m_scale, Clock::now()};
            m_root.draw(context);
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
    Widget& m_root;
    persist::Store& m_store;
    ActionHost& m_actions;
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
    std::lock_guard lock(capture_mutex);
    capture_request = std::move(png);
}

}  // namespace window

int run_window_loop(const LaunchDescriptor& descriptor, WindowSize size, Widget& root, persist::Store& store,
                    ActionHost& actions) {
    SdlSession sdl;
    if (!sdl.ok) {
        std::fprintf(stderr, "cannot open the display: %s\n", SDL_GetError());
        return 2;
    }
    actions.on_operation = [&root](const orvu_actions::EncodedAction& operation) {
        return root.perform_operation(operation);
    };
    WindowLoop loop(descriptor, root, store, actions);
    return loop.run(size);
}

}  // namespace orvu_ui
