#pragma once
// The record files the companion tool knows, each with the layout its
// header declares; nothing here repeats an offset.

#include <cstddef>
#include <span>
#include <string_view>

#include "records/layout.hpp"

namespace rollday::tools {

struct RecordLayout {
    std::string_view file;  // the canonical spelling
    std::size_t size;
    std::span<const Field> fields;
};

std::span<const RecordLayout> recordLayouts();

// The layout of a file name, compared without regard to case (PLAYER.DAT
// and player.dat are one file); nullptr for a name the catalog lacks.
const RecordLayout* findLayout(std::string_view fileName);

}  // namespace rollday::tools
