// Orvu Chat: installs the content store and hands the application to the toolkit.

#include "apps/chat/app/chat_launch.hpp"

int main(int argc, char** argv) {
    chat::install_content_store();
    orvu_ui::launch::run_or_exit(chat::chat_launch_descriptor(), argc, argv);
}
