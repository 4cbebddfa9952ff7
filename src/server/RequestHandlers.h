#pragma once

namespace qvl::server {

// Fills the network layer's request table with the server's handlers and hands it the clean-up
// of an ended connection: the network layer dispatches, the server knows what each request does.
// Runs when the server-wide state's code is loaded (ServerProgramData.cpp), so that every
// program and test with a server finds the handlers in place; running it again changes nothing.
void registerRequestHandlers();

} // namespace qvl::server
