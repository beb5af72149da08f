// Viewer page entry: forward the console first so boot problems reach the server's log.
import { installConsoleForwarder } from './net.js';
import { boot } from './boot.js';

installConsoleForwarder();
boot();
