#pragma once

namespace console {

class RespondersTab;
class TabHost;

// The fallback responder's frame on "Responders": the URL box can be edited while the fallback
// responder is on, and "Test" asks the library whether the responder at that URL answers.
void ConnectFallbackResponder(RespondersTab& tab, TabHost& host);

}  // namespace console
