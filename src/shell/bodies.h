#pragma once
// The shell's own command bodies, registered by shell::register_commands.
namespace shell {

class CommandTable;

void register_settings_commands(CommandTable& table);
void register_overlay_commands(CommandTable& table);
void register_utility_commands(CommandTable& table);

}  // namespace shell
