// Keeps the area's object library non-empty until its sources land.
namespace { [[maybe_unused]] constexpr int kel_fields_placeholder = 0; }
