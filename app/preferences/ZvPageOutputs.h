// The "Outputs" tab and the two pages of its inner sheet: "Connections" assigns the mixer's five
// output buses to soundcard outputs and switches external-mixer mode; "VST Effects" puts
// plug-ins into the eight effect slots of the first four outputs. The preferences controller
// fills both; list choices apply 500 ms after the last one.
#pragma once

#include "app/preferences/ZvPreferencePage.h"

class ZvPageConnections : public ZvPreferencePage
{
public:
    static constexpr int32_t kExternalMixer = 1007;
    // Lists and labels of buses 0 Main, 1 Booth, 2 Aux 1, 3 Aux 2, 4 Headphones; the timer of
    // bus b is 1001 + b.
    static constexpr int32_t kBusLists[5] = {1008, 1009, 1010, 1011, 1016};
    static constexpr int32_t kBusLabels[5] = {1180, 1181, 1182, 1183, 1017};
    static constexpr int32_t kFirstTimer = 1001;

    explicit ZvPageConnections(ZvAppPreferences* sheet);
    void clearConnectionNames();
    void addConnectionName(const Zelvora::ZvString* name);
    void selectConnection(const Zelvora::ZvString* name, int32_t bus);
    void setExternalMixer(bool on);

protected:
    bool onInitDialog() override;
    void onCommand(int32_t id) override;
    void onSelectionChange(int32_t id) override;
    void onOneShot(int32_t timerId) override;
};

class ZvPageEffects : public ZvPreferencePage
{
public:
    static constexpr int32_t kSlotCount = 8;
    // Controls of slot s: list kFirstList + s, "Edit" kFirstEdit + s, "Bypass" kFirstBypass + s;
    // row labels kFirstLabel + r; the timer of slot s is kFirstTimer + s.
    static constexpr int32_t kFirstList = 1192;
    static constexpr int32_t kFirstEdit = 1172;
    static constexpr int32_t kFirstBypass = 1184;
    static constexpr int32_t kFirstLabel = 1012;
    static constexpr int32_t kFirstTimer = 2001;

    explicit ZvPageEffects(ZvAppPreferences* sheet);
    void clearPluginNames();
    void addPluginName(const Zelvora::ZvString* name);
    void selectPlugin(const Zelvora::ZvString* name, int32_t slot);
    void setPluginBypass(bool on, int32_t slot);
    void setExternalMixer(bool on);

protected:
    bool onInitDialog() override;
    void onCommand(int32_t id) override;
    void onSelectionChange(int32_t id) override;
    void onOneShot(int32_t timerId) override;

private:
    bool externalMixer_ = false;
};

class ZvPageOutputs : public ZvPreferencePage
{
public:
    // The inner sheet, a control of the page.
    static constexpr int32_t kInnerSheet = 1100;

    explicit ZvPageOutputs(ZvAppPreferences* sheet);
    ZvPageConnections& connections() noexcept { return connections_; }
    ZvPageEffects& effects() noexcept { return effects_; }
    // Shows inner tab 0 (Connections) or 1 (Effects), building its page the first time.
    void showInnerPage(int32_t index);

protected:
    bool onInitDialog() override;
    QWidget* createCustomItem(int32_t id, QWidget* parent) override;

private:
    ZvPageConnections connections_;
    ZvPageEffects effects_;
};
