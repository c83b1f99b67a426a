// The worker's side of the maintenance interpreter: its radio operations and controller commands, chosen for the
// attachment the interpreter runs in.
#include "SendMessageInterpreter.h"
#include "VornCommsThread.h"

#include <QDebug>

// Connects the interpreter's operations to one worker. Operations that exist for both attachments
// choose between the plain and the _bridged call by m_direct; the others go to their one call
// without a check, because the interpreter refuses their command words in direct mode. That
// refusal has to stay in step with this class.
class VornCommsThread::SendMessageLink : public sendmessage::SendMessageOps
{
public:
    SendMessageLink(VornCommsThread &worker, bool direct) : w(worker), m_direct(direct) {}

    // Fetched from the worker on each call; nothing is cached here, so each question by the
    // interpreter reads the model info again.
    quint32 modelId() override { return w.getModelInfo().modelId; }
    bool stopping() override { return w.stopping(); }
    // Console text leaves as the worker's signal, whereas debugLog() goes to the Qt debug output
    // and does not reach the console.
    void console(const QString &text) override { emit w.sendDebugOutput(text); }
    void debugLog(const char *text) override { qDebug() << text; }

    int getSide(int *side) override { return m_direct ? w.vorn_get_side(side) : w.vorn_get_side_bridged(side); }
    int storageRestore() override
    {
        return m_direct ? w.vorn_storage_restore() : w.vorn_storage_restore_bridged();
    }
    int restart() override
    {
        return m_direct ? w.vorn_corvel_system_restart(w.handle, 0) : w.vorn_corvel_system_restart_bridged(w.handle, 0);
    }
    int storageGet(int cell, quint8 *data, int *length) override
    {
        return m_direct ? w.vorn_storage_get(cell, data, length) : w.vorn_storage_get_bridged(cell, data, length);
    }
    int storageSet(int cell, const quint8 *data, int length) override
    {
        return m_direct ? w.vorn_storage_set(cell, data, length) : w.vorn_storage_set_bridged(cell, data, length);
    }
    int readNameBlock(quint8 *block, int *length) override
    {
        return m_direct ? w.vorn_read_osd_name_block(block, length) : w.vorn_read_osd_name_block_bridged(block, length);
    }
    int writeNameBlock(const quint8 *block, int length) override
    {
        return m_direct ? w.vorn_write_osd_name_block(block, length)
                        : w.vorn_write_osd_name_block_bridged(block, length);
    }
    // The API expects a number for the switch, so the flag is passed as 1 or 0.
    int traceSwitch(bool on, int resends) override { return w.vorn_api_set_resend_bridged(w.handle, on ? 1 : 0, resends); }
    int apiGetBridged(int apiId, const quint8 *data, int length, quint8 *reply, int *replyLength) override
    {
        return w.vorn_api_get_bridged(w.handle, apiId, data, length, reply, replyLength);
    }
    int apiSetBridged(int apiId, const quint8 *data, int length) override
    {
        return w.vorn_api_set_bridged(w.handle, apiId, data, length);
    }
    int lyraxApiGet(int apiId, const quint8 *data, int length, quint8 *reply, int *replyLength) override
    {
        return w.vorn_lyrax_api_get(w.handle, apiId, data, length, reply, replyLength);
    }
    int lyraxApiSet(int apiId, const quint8 *data, int length) override
    {
        return w.vorn_lyrax_api_set(w.handle, apiId, data, length);
    }
    int storageCommit() override { return w.wrgb_storage_commit(); }
    int apiRelay(const quint8 *header, const quint8 *data, int count, quint8 *reply, int *replyLength) override
    {
        return w.wrgb_api_cmd(header, data, count, reply, replyLength);
    }
    int controllerCommand(quint8 command, const quint8 *data, int length, quint8 *reply, int *replyLength,
                          int timeoutMs) override
    {
        // Every nonzero status is folded into 1, so callers can tell success from failure but not
        // one failure from another.
        return w.wrgb_send_cmd(w.handle, command, data, length, reply, replyLength, timeoutMs) == 0 ? 0 : 1;
    }

private:
    // A borrowed reference: the link must not outlive the worker. Both entry points below keep it
    // on the stack for one call.
    VornCommsThread &w;
    const bool m_direct;
};

// The direct flag is given twice, to the link and to run(), and the two must agree: the first
// chooses the radio calls, the second the accepted words.
int VornCommsThread::runSendMessage(const QString &text)
{
    SendMessageLink link(*this, false);
    return sendmessage::run(text, false, link);
}

// The same path for a radio attached by itself, with both flags true. A mismatch would let
// controller-only words through or send radio calls by the wrong route.
int VornCommsThread::runSendMessageDirect(const QString &text)
{
    SendMessageLink link(*this, true);
    return sendmessage::run(text, true, link);
}
