// The runtime's types by name only, for headers that take them by reference
// and should not make every includer compile Asio.
#pragma once

namespace bookwatch {

class Runtime;
class TaskScope;

template <class T>
class Sender;
template <class T>
class Receiver;

}  // namespace bookwatch
