import { describe, expect, it, vi } from 'vitest';
import { deferred, settle, type Deferred } from '../test/fakeShell';
import { FakeFrameClock } from '../test/fakeFrameClock';
import { buildGlassRect, GlassRecordSender, GlassUpkeep, type GlassRect, type SurfaceBox } from './spotlightGlass';

const kViewport = { width: 720, height: 760 };

function box(left: number, top: number, width: number, height: number, radius = 0): SurfaceBox {
  return { left, top, width, height, radius };
}

describe('buildGlassRect', () => {
  it.each([
    ['no surface gives zero bounds', [], [], { x: 0, y: 0, width: 0, height: 0 }],
    [
      'boxes are clipped to the viewport',
      [box(-10, 700, 100, 100, 20)],
      [{ x: 0, y: 700, width: 90, height: 60, radius: 20 }],
      { x: 0, y: 700, width: 90, height: 60 },
    ],
    [
      'the radius stays within half the clipped width and height',
      [box(10, 10, 30, 200, 50), box(100, 10, 200, 100, -4), box(400, 10, 10, 10, Number.NaN)],
      [
        { x: 10, y: 10, width: 30, height: 200, radius: 15 },
        { x: 100, y: 10, width: 200, height: 100, radius: 0 },
        { x: 400, y: 10, width: 10, height: 10, radius: 0 },
      ],
      { x: 10, y: 10, width: 400, height: 200 },
    ],
    [
      'empty, non-finite and off-screen boxes are dropped',
      [box(0, 0, 0, 50), box(0, 0, 50, -1), box(Number.POSITIVE_INFINITY, 0, 5, 5), box(800, 0, 50, 50), box(5, -60, 50, 60), box(20, 30, 40, 50, 8)],
      [{ x: 20, y: 30, width: 40, height: 50, radius: 8 }],
      { x: 20, y: 30, width: 40, height: 50 },
    ],
  ])('%s', (_name, boxes, surfaces, bounds) => {
    const rect = buildGlassRect(boxes, kViewport, true, false);
    expect(rect).toEqual({ ...bounds, viewportWidth: 720, viewportHeight: 760, dark: true, reducedTransparency: false, surfaces });
  });

  it('sends the first 32 of 40 surfaces, in order, and bounds only those', () => {
    const boxes = Array.from({ length: 40 }, (_, i) => box(i * 10, i * 10, 10, 10));
    const rect = buildGlassRect([box(0, 0, 0, 0), ...boxes], kViewport, false, true);
    expect(rect.surfaces).toHaveLength(32);
    expect(rect.surfaces[31]).toEqual({ x: 310, y: 310, width: 10, height: 10, radius: 0 });
    expect([rect.x, rect.y, rect.width, rect.height]).toEqual([0, 0, 320, 320]);
  });
});

function record(width: number): GlassRect {
  return buildGlassRect([box(0, 0, width, 40)], kViewport, false, false);
}

// A command stand-in whose calls settle when the test says.
function heldInvoke() {
  const calls: Array<{ rect: GlassRect; reply: Deferred<unknown> }> = [];
  const invoke = vi.fn((_command: string, args?: Record<string, unknown>) => {
    const reply = deferred<unknown>();
    calls.push({ rect: args!.rect as GlassRect, reply });
    return reply.promise;
  });
  return { calls, invoke };
}

describe('GlassRecordSender', () => {
  it('keeps one call in flight and sends only the latest waiting record after it', async () => {
    const { calls, invoke } = heldInvoke();
    const looks: boolean[] = [];
    const sender = new GlassRecordSender(invoke, (applied) => looks.push(applied));
    sender.offer(record(100));
    sender.offer(record(200));
    sender.offer(record(300));
    expect(calls.map((c) => c.rect.width)).toEqual([100]);

    // The reply to an outdated record does not change the look.
    calls[0].reply.resolve({ applied: true });
    await settle();
    expect(calls.map((c) => c.rect.width)).toEqual([100, 300]);
    expect(looks).toEqual([]);

    calls[1].reply.resolve({ applied: false, reducedTransparency: false });
    await settle();
    expect(looks).toEqual([false]);
    expect(invoke).toHaveBeenCalledWith('set_spotlight_glass', { rect: record(300) });
  });

  it('does not resend an unchanged record unless told to forget it', async () => {
    const { calls, invoke } = heldInvoke();
    const sender = new GlassRecordSender(invoke, () => {});
    sender.offer(record(100));
    calls[0].reply.resolve({ applied: true });
    await settle();
    sender.offer(record(100));
    await settle();
    expect(calls).toHaveLength(1);
    sender.forget();
    sender.offer(record(100));
    expect(calls).toHaveLength(2);
  });

  it('falls back to the opaque look on a failure and sends the same record again next time', async () => {
    const { calls, invoke } = heldInvoke();
    const looks: boolean[] = [];
    const sender = new GlassRecordSender(invoke, (applied) => looks.push(applied));
    sender.offer(record(100));
    calls[0].reply.resolve({ applied: true });
    await settle();
    sender.offer(record(200));
    calls[1].reply.reject('Spotlight window is unavailable');
    await settle();
    expect(looks).toEqual([true, false]);
    sender.offer(record(200));
    expect(calls.map((c) => c.rect.width)).toEqual([100, 200, 200]);
  });
});

describe('GlassUpkeep', () => {
  it('measures once per frame however many triggers arrive, and forced triggers resend', async () => {
    const clock = new FakeFrameClock();
    const { calls, invoke } = heldInvoke();
    const measure = vi.fn(() => record(100));
    const upkeep = new GlassUpkeep(measure, invoke, clock, () => {});
    upkeep.computeNow();
    calls[0].reply.resolve({ applied: true });
    await settle();

    upkeep.trigger();
    upkeep.trigger();
    upkeep.trigger();
    expect(clock.pendingFrames).toBe(1);
    clock.runFrame();
    await settle();
    expect(measure).toHaveBeenCalledTimes(2);
    expect(calls).toHaveLength(1);

    upkeep.trigger(true);
    clock.runFrame();
    expect(calls).toHaveLength(2);

    upkeep.trigger();
    upkeep.stop();
    expect(clock.pendingFrames).toBe(0);
  });
});
