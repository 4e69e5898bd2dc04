// Recreates the graphics objects of a device description (written by the headless
// back end's describe_device) on the reference WebGPU implementation's null back end,
// which needs no GPU, and reports every validation error.
//
//   node check.mjs DESCRIPTION.json [--expect-invalid LABEL]... [--expect LABEL]...
//
// Exit status: 0 when every object is valid (or, with --expect-invalid, when exactly
// the named objects are refused) and every --expect label names a valid object, 1
// when validation fails or an expected object is missing, 2 on a bad argument or
// description, 77 when the reference implementation is not installed here.

import fs from 'node:fs';

const args = process.argv.slice(2);
let file = null;
const expectedInvalid = new Set();
const expectedPresent = new Set();
for (let i = 0; i < args.length; ++i) {
  if (args[i] === '--expect-invalid' && i + 1 < args.length) {
    expectedInvalid.add(args[++i]);
  } else if (args[i] === '--expect' && i + 1 < args.length) {
    expectedPresent.add(args[++i]);
  } else if (file === null && !args[i].startsWith('--')) {
    file = args[i];
  } else {
    console.error(`gpu-check: unexpected argument "${args[i]}"`);
    process.exit(2);
  }
}
if (file === null) {
  console.error('usage: node check.mjs DESCRIPTION.json [--expect-invalid LABEL]...');
  process.exit(2);
}

let webgpu;
try {
  webgpu = await import('webgpu');
} catch (error) {
  console.log(`gpu-check: skipped: the npm package "webgpu" cannot be loaded (${error.message.split('\n')[0]}); run scripts/setup`);
  process.exit(77);
}

let description;
try {
  description = JSON.parse(fs.readFileSync(file, 'utf8'));
} catch (error) {
  console.error(`gpu-check: ${file}: ${error.message}`);
  process.exit(2);
}
if (description.version !== 1) {
  console.error(`gpu-check: ${file}: description version ${description.version}, this tool reads 1`);
  process.exit(2);
}

Object.assign(globalThis, webgpu.globals);
const gpu = webgpu.create(['backend=null']);
const adapter = await gpu.requestAdapter();
if (!adapter) {
  console.log('gpu-check: skipped: the reference implementation offers no null adapter on this machine');
  process.exit(77);
}
const requiredFeatures = [];
for (const feature of description.features ?? []) {
  if (!adapter.features.has(feature)) {
    console.error(`gpu-check: the reference adapter lacks the feature ${feature}`);
    process.exit(1);
  }
  requiredFeatures.push(feature);
}
const device = await adapter.requestDevice({ requiredFeatures });
device.addEventListener?.('uncapturederror', (event) => {
  console.error(`gpu-check: uncaptured error: ${event.error.message}`);
});

const refused = [];  // {kind, label, message}
const accepted = [];

async function attempt(kind, label, make) {
  device.pushErrorScope('validation');
  let object = null;
  let thrown = null;
  try {
    object = make();
  } catch (error) {
    thrown = error;
  }
  const error = await device.popErrorScope();
  const message = thrown ? thrown.message : error ? error.message : null;
  if (message) {
    refused.push({ kind, label, message: message.trim() });
  } else {
    accepted.push({ kind, label });
  }
  return object;
}

const stageBits = { vertex: GPUShaderStage.VERTEX, fragment: GPUShaderStage.FRAGMENT, compute: GPUShaderStage.COMPUTE };

const modules = new Map();
for (const m of description.shaderModules ?? []) {
  const module = await attempt('shader module', m.label, () => device.createShaderModule({ label: m.label, code: m.code }));
  if (module) {
    // The compilation messages carry line and column; report them in that form.
    const info = await module.getCompilationInfo();
    const errors = info.messages.filter((x) => x.type === 'error');
    if (errors.length > 0) {
      const last = refused[refused.length - 1];
      const text = errors.map((x) => `${x.lineNum}:${x.linePos}: ${x.message}`).join('; ');
      if (last && last.kind === 'shader module' && last.label === m.label) {
        last.message = text;
      } else {
        accepted.pop();
        refused.push({ kind: 'shader module', label: m.label, message: text });
      }
    }
  }
  modules.set(m.id, module);
}

const bindGroupLayouts = new Map();
for (const l of description.bindGroupLayouts ?? []) {
  const entries = l.entries.map((e) => {
    const entry = { binding: e.binding, visibility: e.visibility.reduce((bits, s) => bits | stageBits[s], 0) };
    if (e.buffer) entry.buffer = e.buffer;
    if (e.sampler) entry.sampler = e.sampler;
    if (e.texture) entry.texture = e.texture;
    return entry;
  });
  bindGroupLayouts.set(l.id, await attempt('bind group layout', l.label, () => device.createBindGroupLayout({ label: l.label, entries })));
}

const pipelineLayouts = new Map();
for (const l of description.pipelineLayouts ?? []) {
  const groups = l.bindGroupLayouts.map((id) => (id === null ? null : bindGroupLayouts.get(id)));
  pipelineLayouts.set(l.id, await attempt('pipeline layout', l.label, () => device.createPipelineLayout({ label: l.label, bindGroupLayouts: groups })));
}

const disagreements = [];
for (const p of description.renderPipelines ?? []) {
  const descriptor = {
    label: p.label,
    layout: pipelineLayouts.get(p.layout),
    vertex: { ...p.vertex, module: modules.get(p.vertex.module) },
    primitive: p.primitive,
    multisample: p.multisample,
  };
  if (p.depthStencil) descriptor.depthStencil = p.depthStencil;
  if (p.fragment) descriptor.fragment = { ...p.fragment, module: modules.get(p.fragment.module) };
  const before = refused.length;
  await attempt('render pipeline', p.label, () => device.createRenderPipeline(descriptor));
  const referenceRefused = refused.length > before;
  const headlessRefused = (p.headlessError ?? '') !== '';
  if (headlessRefused !== referenceRefused) {
    disagreements.push(
      headlessRefused
        ? `render pipeline "${p.label}": the headless back end refused it (${p.headlessError}), the reference accepts it`
        : `render pipeline "${p.label}": the headless back end accepted it, the reference refuses it`,
    );
  }
}

// The resources and the bind groups over them. An entry naming an object that the
// description lacks is reported as the bind group's fault.
const buffers = new Map();
for (const b of description.buffers ?? []) {
  buffers.set(b.id, await attempt('buffer', b.label, () => device.createBuffer({ label: b.label, size: b.size, usage: b.usage })));
}
const textures = new Map();
for (const t of description.textures ?? []) {
  const descriptor = {
    label: t.label,
    size: t.size,
    mipLevelCount: t.mipLevelCount,
    sampleCount: t.sampleCount,
    dimension: t.dimension,
    format: t.format,
    usage: t.usage,
    viewFormats: t.viewFormats,
    textureBindingViewDimension: t.textureBindingViewDimension,
  };
  textures.set(t.id, await attempt('texture', t.label, () => device.createTexture(descriptor)));
}
const views = new Map();
for (const v of description.textureViews ?? []) {
  const texture = textures.get(v.texture);
  const { id, texture: _, ...descriptor } = v;
  views.set(id, await attempt('texture view', v.label, () => {
    if (!texture) throw new Error(`its texture ${v.texture} is not in the description or was refused`);
    return texture.createView(descriptor);
  }));
}
const samplers = new Map();
for (const sampler of description.samplers ?? []) {
  const { id, ...descriptor } = sampler;
  samplers.set(id, await attempt('sampler', sampler.label, () => device.createSampler(descriptor)));
}
for (const g of description.bindGroups ?? []) {
  await attempt('bind group', g.label, () => {
    const layout = bindGroupLayouts.get(g.layout);
    if (!layout) throw new Error(`its layout ${g.layout} is not in the description or was refused`);
    const entries = g.entries.map((e) => {
      const [map, key, kind] =
        e.buffer !== undefined ? [buffers, e.buffer, 'buffer']
        : e.sampler !== undefined ? [samplers, e.sampler, 'sampler']
        : [views, e.textureView, 'texture view'];
      const object = map.get(key);
      if (!object) throw new Error(`binding ${e.binding}: the ${kind} ${key} is not in the description or was refused`);
      if (kind !== 'buffer') return { binding: e.binding, resource: object };
      const resource = { buffer: object, offset: e.offset };
      if (e.size !== undefined) resource.size = e.size;
      return { binding: e.binding, resource };
    });
    return device.createBindGroup({ label: g.label, layout, entries });
  });
}

for (const r of refused) console.log(`${r.kind} "${r.label}": ${r.message}`);
for (const d of disagreements) console.log(d);
console.log(`gpu-check: ${accepted.length} objects valid, ${refused.length} refused, ${disagreements.length} disagreements with the headless back end`);

let status;
if (expectedInvalid.size > 0) {
  const refusedLabels = new Set(refused.map((r) => r.label));
  const missing = [...expectedInvalid].filter((label) => !refusedLabels.has(label));
  const unexpected = refused.filter((r) => !expectedInvalid.has(r.label));
  for (const label of missing) console.log(`gpu-check: "${label}" was expected to be refused but was not`);
  for (const r of unexpected) console.log(`gpu-check: ${r.kind} "${r.label}" was refused unexpectedly`);
  status = missing.length === 0 && unexpected.length === 0 ? 0 : 1;
} else {
  status = refused.length === 0 && disagreements.length === 0 ? 0 : 1;
}
// Labels that must name at least one valid object, so that a description missing
// what it should hold cannot pass.
const acceptedLabels = new Set(accepted.map((a) => a.label));
for (const label of expectedPresent) {
  if (!acceptedLabels.has(label)) {
    console.log(`gpu-check: no valid object is labelled "${label}"`);
    status = 1;
  }
}
device.destroy?.();
process.exit(status);
