#include "store/entry.h"

namespace tarnwick {

void define_page(entry_store&, std::string_view, std::string_view, std::string_view, std::string_view, std::string_view, std::string_view) {}
void define_image(entry_store&, std::string_view, std::string_view, std::string_view, std::string_view, std::string_view) {}
void get_next_page(entry_store& st) { st.hnext = nullptr; }
entry* search(entry_store&, entry*, std::string_view, std::string_view, std::string_view) { return nullptr; }
entry* search_fn(entry_store&, entry*, std::string_view) { return nullptr; }
void drop_last(entry_store&, entry*) {}

}  // namespace tarnwick
